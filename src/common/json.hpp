// JSON values: nlohmann's ordered JSON for reading and building, our own writer
// for answers (declared key order, shortest floats, invalid UTF-8 replaced).
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace korvale {

using Json = nlohmann::ordered_json;

namespace json {

// Compact JSON text. Strings with invalid UTF-8 are written with U+FFFD.
std::string dump(const Json& value);

// Parses text. Objects that repeat a key keep the first value and carry a
// marker (see duplicate_key) that the record decoder refuses.
Result<Json> parse(std::string_view text);

// The first key repeated in this object, if the parser marked one.
const std::string* duplicate_key(const Json& object);

// A single-precision value, written by dump() in its shortest form (457.19998,
// 304.8, 18.0), in exponent form below 0.000001 and from 10^13 on (1.5e13), and
// as null when it is not finite. It is held as a tagged byte string, not as a
// JSON number, so that dump() knows its precision.
Json f32(float value);
// The value of a json::f32, if that is what this is.
std::optional<float> as_f32(const Json& value);

// Shortest text of a double the way answers write it ("18.0", "1e39", "0.001").
std::string format_f64(double value);

// The reader's description of a value found where another was expected:
// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map".
std::string describe(const Json& value);

}  // namespace json
}  // namespace korvale
