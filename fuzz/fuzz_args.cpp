// Command arguments: JSON text through the parser and the record decoder.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/record.hpp"

namespace {

struct Inner {
    std::string name;
    std::vector<float> widths;
};
// Mixes the field kinds the decoder has to tell apart: text, float, optional and narrow integers,
// a flag, an optional nested record and a list.
struct Outer {
    std::string printer_name;
    float paper_width_mm = 0;
    std::optional<int32_t> dpi;
    uint16_t port = 0;
    bool flag = false;
    std::optional<Inner> inner;
    std::vector<std::string> paths;
};

}  // namespace

// Both specialisations must be declared before decode<Outer> is used below, and Inner's is needed
// because Outer holds an Inner.
template <>
struct korvale::record::Traits<Inner> {
    static constexpr const char* name = "Inner";
    static constexpr auto fields = std::make_tuple(field("name", &Inner::name), field("widths", &Inner::widths));
};
template <>
struct korvale::record::Traits<Outer> {
    static constexpr const char* name = "Outer";
    static constexpr auto fields = std::make_tuple(
        field("printer_name", &Outer::printer_name), field("paper_width_mm", &Outer::paper_width_mm),
        field("dpi", &Outer::dpi), field("port", &Outer::port), field("flag", &Outer::flag),
        field("inner", &Outer::inner), field("paths", &Outer::paths));
};

// Results are dropped, as the run looks for crashes and sanitizer reports, not for wrong values.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = korvale::json::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    (void)korvale::json::dump(*parsed);
    (void)korvale::json::describe(*parsed);
    auto outer = korvale::record::decode<Outer>(*parsed);
    // Only a record that decoded is encoded again, which sends decoder-made values through the
    // writer.
    if (outer) (void)korvale::json::dump(korvale::record::encode(*outer));
    (void)korvale::record::decode<std::vector<std::string>>(*parsed);
    (void)korvale::record::decode<uint16_t>(*parsed);
    // libFuzzer expects 0 for an input that was handled normally.
    return 0;
}
