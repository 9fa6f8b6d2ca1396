/*
 * Writes JSON text, parses it and describes values for messages. Two facts that plain JSON values
 * cannot carry are hidden inside them: single-precision numbers travel as tagged binary values,
 * and an object with a repeated key gets an extra marker entry. parse and f32 put these in,
 * duplicate_key and as_f32 read them back, and dump turns them into ordinary text or leaves them
 * out. Numbers of both precisions share one digit extraction and one layout step, with different
 * limits for the exponent form.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/utf8.hpp"

namespace korvale::json {
namespace {

// The length is given explicitly because the text starts with a zero byte, where a plain C string
// would end.
constexpr std::string_view kDuplicateMarker{"\0duplicate-key", 14};

// A single-precision value travels as its four bytes under this subtype, so that
// the writer knows its precision: its exponent-form limits are not a double's.
constexpr std::uint8_t kF32Subtype = 0xF3;

// The value must already be binary. Another subtype or size gives nullopt, so a foreign binary
// value is not read as a float.
std::optional<float> f32_of(const Json& v) {
    const auto& b = v.get_binary();
    if (!b.has_subtype() || b.subtype() != kF32Subtype || b.size() != sizeof(float)) return std::nullopt;
    float f;
    std::memcpy(&f, b.data(), sizeof f);
    return f;
}

// Shortest digits of the value and its decimal exponent kk, 10^(kk-1) <= |v| < 10^kk.
struct Digits {
    bool negative = false;
    std::string digits;
    // 150 has the digits "15" and kk 3; 0.015 has the same digits and kk -1.
    int kk = 0;
};

template <class F>
Digits shortest_digits(F value) {
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same value of
    // type F. A float 0.1 therefore gives "1" and not the longer digits of its double. The value
    // must be finite, since the code below relies on an 'e' in the text.
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    Digits d;
    if (sci[0] == '-') {
        d.negative = true;
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    for (char c : sci.substr(0, e_pos))
        if (c != '.') d.digits.push_back(c);
    // For 150 the text is "1.5e+02": the exponent 2 plus 1 gives kk 3.
    d.kk = std::stoi(std::string(sci.substr(e_pos + 1))) + 1;
    return d;
}

// Positional form for 10^(min_kk-1) <= |v| < 10^max_kk, exponent form outside;
// a whole value ends in ".0".
std::string layout(const Digits& n, int min_kk, int max_kk) {
    std::string out = n.negative ? "-" : "";
    const std::string& d = n.digits;
    const int length = static_cast<int>(d.size());
    const int kk = n.kk;
    // Where k is positive, it is the number of zeros to append after the digits.
    const int k = kk - length;
    // A double 1e16 has kk 17, above its limit of 16, and is written "1e16".
    if (kk > max_kk || kk < min_kk) {
        out += d.substr(0, 1);
        if (length > 1) {
            out.push_back('.');
            out += d.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    } else if (0 <= k) {
        // 150 has two digits and kk 3, so one zero is added: "150.0".
        out += d;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk) {
        // The point falls inside the digits: "125" with kk 2 gives "12.5".
        out += d.substr(0, static_cast<size_t>(kk));
        out.push_back('.');
        out += d.substr(static_cast<size_t>(kk));
    } else {
        // The value is below 1, and -kk zeros follow the point: "15" with kk -1 gives "0.015".
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += d;
    }
    return out;
}

// Single precision: exponent form below 0.000001 and from 10^13 on.
std::string format_f32(float value) {
    // Zero is compared by value, which -0.0 also satisfies, so the sign has to be asked for
    // separately.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // 0.000001 has kk -5 and stays positional; 10^13 has kk 14 and becomes "1e13".
    return layout(shortest_digits(value), -5, 13);
}

// Runs of characters that need no escape are copied whole: answers carry
// megabytes of base64 text.
void write_string(std::string& out, std::string_view raw) {
    // Owns the repaired text; it is declared outside the if because s points into it until the
    // end.
    std::string fixed;
    std::string_view s = raw;
    if (!utf8::is_valid(raw)) {
        fixed = utf8::lossy(raw);
        s = fixed;
    }
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    size_t plain = 0;  // start of the run not yet written
    for (size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Bytes from 0x80 up also pass here, so multi-byte characters are copied unescaped.
        if (b >= 0x20 && b != '"' && b != '\\') continue;
        out.append(s.data() + plain, i - plain);
        plain = i + 1;
        switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default: {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", b);
                out += buf;
            }
        }
    }
    // Writes what follows the last escape, or the whole text if there was none.
    out.append(s.data() + plain, s.size() - plain);
    out.push_back('"');
}

void write(std::string& out, const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: out += "null"; break;
        case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
        case Json::value_t::number_integer: out += std::to_string(v.get<int64_t>()); break;
        case Json::value_t::number_unsigned: out += std::to_string(v.get<uint64_t>()); break;
        case Json::value_t::number_float: {
            const double d = v.get<double>();
            // JSON has no notation for infinity or NaN, so they become null.
            out += std::isfinite(d) ? format_f64(d) : "null";
            break;
        }
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::binary: {
            const auto f = f32_of(v);
            // A binary value that is not one of our floats has no JSON form either and is written
            // as null.
            out += f && std::isfinite(*f) ? format_f32(*f) : "null";
            break;
        }
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& e : v) {
                if (!first) out.push_back(',');
                first = false;
                write(out, e);
            }
            out.push_back(']');
            break;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = v.begin(); it != v.end(); ++it) {
                // The skip comes before the comma logic, so a hidden marker leaves no stray comma
                // behind.
                if (it.key().starts_with(kDuplicateMarker)) continue;
                if (!first) out.push_back(',');
                first = false;
                write_string(out, it.key());
                out.push_back(':');
                write(out, it.value());
            }
            out.push_back('}');
            break;
        }
    }
}

}  // namespace

std::string dump(const Json& value) {
    std::string out;
    write(out, value);
    return out;
}

Result<Json> parse(std::string_view text) {
    // Track the keys of each open object to find repeats.
    std::vector<std::vector<std::string>> keys;
    std::vector<std::string> repeated;  // per open object: first repeated key, or ""
    // The library calls this while it builds the value; a return of false makes it drop the
    // element concerned.
    auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) -> bool {
        switch (event) {
            case Json::parse_event_t::object_start:
                keys.emplace_back();
                repeated.emplace_back();
                return true;
            case Json::parse_event_t::key: {
                const auto& k = parsed.get_ref<const std::string&>();
                auto& seen = keys.back();
                for (const auto& s : seen) {
                    if (s == k) {
                        // Only the first repeated key is remembered, as one is enough to report.
                        if (repeated.back().empty()) repeated.back() = k;
                        return false;  // keep the first value
                    }
                }
                seen.push_back(k);
                return true;
            }
            case Json::parse_event_t::object_end:
                // {"a":1,"a":2} ends up with a = 1 and the marker entry holding "a".
                if (!repeated.back().empty())
                    parsed[std::string(kDuplicateMarker)] = repeated.back();
                keys.pop_back();
                repeated.pop_back();
                return true;
            default:
                return true;
        }
    };
    try {
        // The library reports bad text by throwing; the catch turns that into an error result with
        // the library's message.
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
}

// The result points into the object and is valid only while that entry stays in place. Null means
// no repeat was recorded or the value is no object.
const std::string* duplicate_key(const Json& object) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(kDuplicateMarker));
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// Non-finite input becomes null at once, so the stored bytes hold a finite number. They are in the
// machine's own byte order, which suits f32_of because it copies them back the same way.
Json f32(float value) {
    if (!std::isfinite(value)) return Json(nullptr);
    std::vector<std::uint8_t> bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return Json::binary(std::move(bytes), kF32Subtype);
}

// An ordinary JSON number gives nullopt here, even if it would fit a float.
std::optional<float> as_f32(const Json& value) {
    if (!value.is_binary()) return std::nullopt;
    return f32_of(value);
}

// Double precision: exponent form below 0.00001 and from 10^16 on.
std::string format_f64(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // write tests for finite values first, so these words do not reach JSON output.
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    // 0.00001 has kk -4 and stays positional; 10^15 has kk 16 and is written out as
    // "1000000000000000.0".
    return layout(shortest_digits(value), -4, 16);
}

namespace {
// Quotes text for messages, not for JSON: a zero byte becomes \0, and 0x7f is escaped as well.
std::string debug_quoted(const std::string& s) {
    std::string out = "\"";
    const std::string text = utf8::lossy(s);
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (b < 0x20 || b == 0x7f) {
                    char buf[12];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", b);
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
    return out;
}
}  // namespace

// Scalars are shown with their value, while arrays and objects are named by kind only, which keeps
// messages short.
std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::binary:
            // The float is widened first, so its double digits appear: 0.1 in single precision
            // reads 0.10000000149011612.
            if (const auto f = f32_of(v)) return "floating point `" + format_f64(*f) + "`";
            return "byte array";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
    }
    return "unknown";
}

}  // namespace korvale::json
