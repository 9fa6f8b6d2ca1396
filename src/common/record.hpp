// Typed reading and writing of JSON values and records.
//
// A record type declares its name and fields once:
//
//   struct FrameSizeCreateRequest { std::string name; float width_inches; ... };
//   template <> struct korvale::record::Traits<FrameSizeCreateRequest> {
//       static constexpr const char* name = "FrameSizeCreateRequest";
//       static constexpr auto fields = std::make_tuple(
//           korvale::record::field("name", &FrameSizeCreateRequest::name), ...);
//   };
//
// decode<T>() accepts an object (any key order, unknown keys ignored, repeated
// keys refused; values are read in byte order of their keys, so the first
// ill-typed one by that order is reported) or an array holding every field in declared order, and answers
// the reader's texts: "missing field `x`", "invalid type: string \"x\", expected
// u16", "invalid value: integer `70000`, expected u16", "invalid length 17,
// expected struct X with 18 elements". encode() writes fields in declared order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"

namespace korvale::record {

// Left undefined here, so that asking for the fields of a type without a specialisation fails
// quietly inside is_record.
template <class T>
struct Traits;  // specialised per record type

// Ties a JSON key to the member that holds its value. Only the pointer to the name is kept, so the
// name must outlive the table, as a string literal does.
template <class T, class M>
struct Field {
    const char* name;
    M T::*member;
};

// Deduces both types from the member pointer, so a field table need not spell them out.
template <class T, class M>
constexpr Field<T, M> field(const char* name, M T::*member) {
    return {name, member};
}

// True for a type whose Traits specialisation has a fields member; the void_t form below is chosen
// only when that expression compiles.
template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(Traits<T>::fields)>> : std::true_type {};

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

// Error text, or nothing on success.
using Error = std::optional<std::string>;

// For a value of the wrong JSON kind, such as a string where a number belongs.
inline std::string invalid_type(const Json& found, const std::string& expected) {
    return "invalid type: " + json::describe(found) + ", expected " + expected;
}
// For a value of the right kind that the target cannot hold, such as 70000 for a u16.
inline std::string invalid_value(const Json& found, const std::string& expected) {
    return "invalid value: " + json::describe(found) + ", expected " + expected;
}

// The wording after "expected" in error texts. An optional goes by the name of its inner type.
// bool has to be tested before the integers, since it is an integral type as well and would
// otherwise be called "u8". Integer names come from sign and size: two unsigned bytes give "u16".
template <class T>
std::string expected_name() {
    if constexpr (is_optional<T>::value) {
        return expected_name<typename T::value_type>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        return "a string";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "a boolean";
    } else if constexpr (std::is_same_v<T, float>) {
        return "f32";
    } else if constexpr (std::is_same_v<T, double>) {
        return "f64";
    } else if constexpr (std::is_integral_v<T>) {
        return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
    } else if constexpr (is_vector<T>::value) {
        return "a sequence";
    } else if constexpr (std::is_same_v<T, Json>) {
        return "any valid JSON value";
    } else {
        return std::string("struct ") + Traits<T>::name;
    }
}

// Declared ahead because read() and read_record() call each other for nested records.
template <class T>
Error read(const Json& j, T& out);

// Fills a record from an array by position or from an object by key, calling read() for each
// member. It stops at the first error and leaves the members read before that changed, so a caller
// must not use the record after a failure.
template <class T>
Error read_record(const Json& j, T& out) {
    constexpr auto& fields = Traits<T>::fields;
    constexpr size_t count = std::tuple_size_v<std::decay_t<decltype(fields)>>;
    const std::string expected = expected_name<T>();

    if (j.is_array()) {
        Error e;
        size_t index = 0;
        // The fold over the fields cannot be broken off, so after an error the remaining calls
        // return at once.
        auto one = [&](const auto& f) {
            if (e) return;
            // In array form optional fields need their place too, with null for an empty one. Two
            // elements for a record of three fields end here with index 2: "invalid length 2,
            // expected struct X with 3 elements".
            if (index >= j.size()) {
                e = "invalid length " + std::to_string(index) + ", expected " + expected + " with " +
                    std::to_string(count) + " element" + (count == 1 ? "" : "s");
                return;
            }
            e = read(j[index], out.*(f.member));
            ++index;
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, fields);
        if (e) return e;
        // Checked last, so an ill-typed element is reported ahead of surplus ones.
        if (j.size() > count) return "invalid length " + std::to_string(j.size()) + ", expected fewer elements in array";
        return std::nullopt;
    }
    if (!j.is_object()) return invalid_type(j, expected);

    // The marked key is refused only when it names a field; otherwise it is passed over like other
    // unknown keys.
    if (const std::string* dup = json::duplicate_key(j)) {
        bool known = false;
        std::apply([&](const auto&... f) { ((known = known || *dup == f.name), ...); }, fields);
        if (known) return "duplicate field `" + *dup + "`";
    }
    // One flag per field in declared order. C++ has no arrays of length zero, so a record without
    // fields gets one unused slot.
    bool seen[count > 0 ? count : 1] = {};
    // Values in ascending byte order of their keys, whatever order they were sent in.
    std::vector<Json::const_iterator> keys;
    keys.reserve(j.size());
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it);
    // ordered_json keeps the order in which keys were inserted, so the sort is what makes the
    // reported error independent of it. With {"b": "x", "a": "y"} and both values ill-typed, the
    // error is about a. Only iterators are moved; the values stay in j.
    std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    for (const auto& it : keys) {
        size_t index = 0;
        Error e;
        bool matched = false;
        // index advances on every field, matched or not, so that seen[index] is the flag of the
        // field at hand.
        auto one = [&](const auto& f) {
            if (!matched && it.key() == f.name) {
                matched = true;
                seen[index] = true;
                e = read(it.value(), out.*(f.member));
            }
            ++index;
        };
        std::apply([&](const auto&... f) { (one(f), ...); }, fields);
        if (e) return e;
    }
    // The first missing required field in declared order.
    Error missing;
    size_t index = 0;
    // Runs after all values were read, so an ill-typed value is reported before a missing field.
    // An absent optional is no error and its member keeps the value it had.
    auto check = [&](const auto& f) {
        using M = std::remove_cvref_t<decltype(out.*(f.member))>;
        if (!missing && !seen[index] && !is_optional<M>::value) missing = std::string("missing field `") + f.name + "`";
        ++index;
    };
    std::apply([&](const auto&... f) { (check(f), ...); }, fields);
    return missing;
}

// Picks the reader for T at compile time. Optionals and vectors are built in a local first and
// moved into out on success, so a failed element leaves the old content in place.
template <class T>
Error read(const Json& j, T& out) {
    if constexpr (is_optional<T>::value) {
        if (j.is_null()) {
            out.reset();
            return std::nullopt;
        }
        typename T::value_type v{};
        if (auto e = read(j, v)) return e;
        out = std::move(v);
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, Json>) {
        out = j;
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!j.is_string()) return invalid_type(j, expected_name<T>());
        out = j.get<std::string>();
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!j.is_boolean()) return invalid_type(j, expected_name<T>());
        out = j.get<bool>();
        return std::nullopt;
    } else if constexpr (std::is_floating_point_v<T>) {
        // Unsigned comes first because is_number_integer() holds for unsigned values too, and one
        // above the int64_t maximum would not survive being read as signed.
        if (j.is_number_unsigned()) out = static_cast<T>(j.get<uint64_t>());
        else if (j.is_number_integer()) out = static_cast<T>(j.get<int64_t>());
        else if (j.is_number_float()) out = static_cast<T>(j.get<double>());
        else if (const auto f = json::as_f32(j)) out = static_cast<T>(*f);  // a record encoded in this process
        else return invalid_type(j, expected_name<T>());
        return std::nullopt;
    } else if constexpr (std::is_integral_v<T>) {
        // Compared at full width before the cast, which would otherwise wrap: 70000 would turn
        // into 4464 in a u16. A number with a fraction part, even 5.0, reaches neither integer
        // branch and is an invalid type.
        if (j.is_number_unsigned()) {
            const uint64_t v = j.get<uint64_t>();
            if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return invalid_value(j, expected_name<T>());
            out = static_cast<T>(v);
            return std::nullopt;
        }
        // nlohmann's parser stores non-negative integers as unsigned, so parsed values arriving
        // here are negative. Values built in code from signed integers can be of either sign,
        // hence the check of both bounds.
        if (j.is_number_integer()) {
            const int64_t v = j.get<int64_t>();
            if constexpr (std::is_unsigned_v<T>) {
                if (v < 0 || static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
                    return invalid_value(j, expected_name<T>());
            } else {
                if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                    v > static_cast<int64_t>(std::numeric_limits<T>::max()))
                    return invalid_value(j, expected_name<T>());
            }
            out = static_cast<T>(v);
            return std::nullopt;
        }
        return invalid_type(j, expected_name<T>());
    } else if constexpr (is_vector<T>::value) {
        if (!j.is_array()) return invalid_type(j, expected_name<T>());
        T items;
        items.reserve(j.size());
        for (const auto& e : j) {
            typename T::value_type v{};
            if (auto problem = read(e, v)) return problem;
            items.push_back(std::move(v));
        }
        out = std::move(items);
        return std::nullopt;
    } else {
        // A type without a field table stops the build with this text.
        static_assert(is_record<T>::value, "no JSON reader for this type");
        return read_record(j, out);
    }
}

// Starts from a default-constructed T, so optional fields that are absent keep their declared
// initialisers. On failure the partly filled value is dropped and only the text goes out.
template <class T>
Result<T> decode(const Json& j) {
    T value{};
    if (auto e = read(j, value)) return err(std::move(*e));
    return value;
}

// The counterpart of read(): nested types recurse, and an empty optional becomes null, which
// read() turns back into an empty one. float is handled ahead of the other numbers because Json
// would widen it to double and dump() could no longer tell its precision.
template <class T>
Json encode(const T& v) {
    if constexpr (is_optional<T>::value) {
        return v ? encode(*v) : Json(nullptr);
    } else if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, float>) {
        return json::f32(v);
    } else if constexpr (std::is_same_v<T, std::string> || std::is_arithmetic_v<T>) {
        return Json(v);
    } else if constexpr (is_vector<T>::value) {
        Json a = Json::array();
        for (const auto& e : v) a.push_back(encode(e));
        return a;
    } else {
        static_assert(is_record<T>::value, "no JSON writer for this type");
        Json o = Json::object();
        // The comma fold runs from left to right and ordered_json appends new keys, which together
        // give the declared order.
        std::apply([&](const auto&... f) { ((o[f.name] = encode(v.*(f.member))), ...); }, Traits<T>::fields);
        return o;
    }
}

}  // namespace korvale::record
