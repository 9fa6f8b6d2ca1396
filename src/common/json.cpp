#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/utf8.hpp"

namespace korvale::json {
namespace {

constexpr std::string_view kDuplicateMarker{"\0duplicate-key", 14};

void write_string(std::string& out, std::string_view raw) {
    std::string fixed;
    std::string_view s = raw;
    if (!utf8::is_valid(raw)) {
        fixed = utf8::lossy(raw);
        s = fixed;
    }
    out.push_back('"');
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (b < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", b);
                    out += buf;
                } else {
                    out.push_back(c);
                }
        }
    }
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
            out += std::isfinite(d) ? format_f64(d) : "null";
            break;
        }
        case Json::value_t::string: write_string(out, v.get_ref<const std::string&>()); break;
        case Json::value_t::binary: out += "null"; break;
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
                        if (repeated.back().empty()) repeated.back() = k;
                        return false;  // keep the first value
                    }
                }
                seen.push_back(k);
                return true;
            }
            case Json::parse_event_t::object_end:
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
        return Json::parse(text.begin(), text.end(), callback);
    } catch (const std::exception& e) {
        return err(std::string(e.what()));
    }
}

const std::string* duplicate_key(const Json& object) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(std::string(kDuplicateMarker));
    if (it == object.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

Json f32(float value) {
    if (!std::isfinite(value)) return Json(static_cast<double>(value));
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return Json(d);
}

std::string format_f64(double value) {
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
    // Shortest round-trip digits and exponent, then laid out like ryu's pretty form.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    std::string out;
    if (sci[0] == '-') {
        out.push_back('-');
        sci.erase(0, 1);
    }
    const auto e_pos = sci.find('e');
    std::string mant = sci.substr(0, e_pos);
    const int exp10 = std::stoi(sci.substr(e_pos + 1));
    std::string d;
    for (char c : mant)
        if (c != '.') d.push_back(c);
    const int length = static_cast<int>(d.size());
    const int kk = exp10 + 1;  // 10^(kk-1) <= v < 10^kk
    const int k = kk - length;
    if (0 <= k && kk <= 16) {
        out += d;
        out.append(static_cast<size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += d.substr(0, static_cast<size_t>(kk));
        out.push_back('.');
        out += d.substr(static_cast<size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-kk), '0');
        out += d;
    } else {
        out += d.substr(0, 1);
        if (length > 1) {
            out.push_back('.');
            out += d.substr(1);
        }
        out.push_back('e');
        out += std::to_string(kk - 1);
    }
    return out;
}

namespace {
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

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
        case Json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
        case Json::value_t::number_float: return "floating point `" + format_f64(v.get<double>()) + "`";
        case Json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
        case Json::value_t::binary: return "byte array";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
    }
    return "unknown";
}

}  // namespace korvale::json
