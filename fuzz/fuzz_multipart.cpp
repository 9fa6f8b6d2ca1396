// The upload server's multipart reader: the Content-Type parser, and the body
// reader fed in pieces of fuzzer-chosen sizes. Reading the same body whole and
// in pieces must give the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "http_server/multipart.hpp"

using korvale::http_server::MultipartReader;

namespace {

struct Seen {
    std::vector<std::string> parts;  // headers and content of each complete part
    bool done = false;
    bool error = false;
    bool operator==(const Seen&) const = default;
};

Seen read(std::string_view boundary, std::string_view body, std::string_view sizes) {
    MultipartReader reader{std::string(boundary), 512};
    Seen seen;
    std::string current;
    size_t fed = 0, step = 0;
    for (size_t guard = 0; guard < 4 * body.size() + 1000; ++guard) {
        switch (reader.next()) {
        case MultipartReader::Event::NeedInput: {
            if (fed == body.size()) {
                reader.finish();
                break;
            }
            size_t n = body.size() - fed;
            if (!sizes.empty()) n = std::min<size_t>(n, 1 + static_cast<unsigned char>(sizes[step++ % sizes.size()]));
            reader.feed(body.substr(fed, n));
            fed += n;
            // Memory stays bounded: one header block or one delimiter, plus one piece.
            if (!sizes.empty() && reader.buffered() > 512 + boundary.size() + 8 + 256) std::abort();
            break;
        }
        case MultipartReader::Event::PartBegin: {
            const auto& h = reader.headers();
            current = h.name.value_or("<none>") + "|" + h.filename.value_or("<none>") + "|" +
                      h.content_type.value_or("<none>") + "|";
            break;
        }
        case MultipartReader::Event::PartData:
            if (reader.data().empty()) std::abort();
            current.append(reader.data());
            break;
        case MultipartReader::Event::PartEnd:
            seen.parts.push_back(current);
            break;
        case MultipartReader::Event::Done:
            seen.done = true;
            return seen;
        case MultipartReader::Event::Error:
            seen.error = true;
            return seen;
        }
    }
    std::abort();  // the reader made no progress
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Layout: a Content-Type line, a line of piece sizes, then the body.
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\n');
    if (first == std::string_view::npos) {
        (void)korvale::http_server::multipart_boundary(input);
        return 0;
    }
    const auto boundary = korvale::http_server::multipart_boundary(input.substr(0, first));
    const std::string_view rest = input.substr(first + 1);
    const size_t second = rest.find('\n');
    const std::string_view sizes = second == std::string_view::npos ? std::string_view() : rest.substr(0, second);
    const std::string_view body = second == std::string_view::npos ? rest : rest.substr(second + 1);

    korvale::http_server::PartHeaders h;
    korvale::http_server::parse_content_disposition(body.substr(0, 200), h);

    if (!boundary) return 0;
    const Seen whole = read(*boundary, body, {});
    const Seen pieces = read(*boundary, body, sizes);
    if (!(whole == pieces)) std::abort();
    return 0;
}
