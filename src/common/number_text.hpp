// Numbers as text in the C locale's form, whatever locale the process runs
// under (the desktop's may write a decimal comma): what goes into a PDF, an
// IPP keyword, a log line or SQL text, and what is read back from outside.
#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace korvale::number_text {

// "%.<decimals>f" of the C locale: fixed(2.5, 2) == "2.50"; "inf" and "nan" as printf writes them.
std::string fixed(double value, int decimals);

// fixed() without trailing zeros and point, and never "-0": 595.2756, 100.5, 210, 0.
std::string trimmed(double value, int decimals);

// The whole text as a number in the C locale's form (no blanks, no '+'); nothing otherwise.
template <class T>
std::optional<T> parse(std::string_view text) {
    T value{};
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace korvale::number_text
