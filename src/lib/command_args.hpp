// Argument and state extraction inside a command, with the shell's texts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/record.hpp"
#include "lib/app.hpp"
#include "lib/invocation.hpp"

namespace korvale {

inline std::string missing_key_text(const Invocation& inv, std::string_view key) {
    return "command " + inv.cmd + " missing required key " + std::string(key);
}
inline std::string bytes_payload_text(const Invocation& inv, std::string_view key) {
    return "command " + inv.cmd + " expected a value for key " + std::string(key) +
           " but the IPC call used a bytes payload";
}
inline std::string invalid_args_text(const Invocation& inv, std::string_view key, const std::string& problem) {
    return "invalid args `" + std::string(key) + "` for command `" + inv.cmd + "`: " + problem;
}
inline std::string state_not_managed_text(const Invocation& inv, std::string_view field) {
    return "state not managed for field `" + std::string(field) + "` on command `" + inv.cmd +
           "`. You must call `.manage()` before using this command";
}

// A required argument.
template <class T>
Result<T> arg(const Invocation& inv, std::string_view key) {
    // A bytes payload has no named values, so it gets its own text before `args` is looked at.
    if (inv.bytes_payload) return err(bytes_payload_text(inv, key));
    if (!inv.args.is_object()) return err(missing_key_text(inv, key));
    auto it = inv.args.find(std::string(key));
    // Only an absent key is missing. A key holding null goes on to record::read, which accepts or
    // refuses it according to T.
    if (it == inv.args.end()) return err(missing_key_text(inv, key));
    T value{};
    // record::read returns the problem's text, or nothing on success. T must be
    // default-constructible, since it is filled in place.
    if (auto problem = record::read(*it, value)) return err(invalid_args_text(inv, key, *problem));
    return value;
}

// An optional argument: absent or null means not given and never fails.
template <class T>
Result<std::optional<T>> optional_arg(const Invocation& inv, std::string_view key) {
    // Unlike arg(), a bytes payload or a non-object counts as "not given" here.
    if (inv.bytes_payload || !inv.args.is_object()) return std::optional<T>{};
    auto it = inv.args.find(std::string(key));
    if (it == inv.args.end() || it->is_null()) return std::optional<T>{};
    T value{};
    // A value that is present but can't be read is still an error, so a malformed option is not
    // mistaken for an omitted one.
    if (auto problem = record::read(*it, value)) return err(invalid_args_text(inv, key, *problem));
    return std::optional<T>(std::move(value));
}

// A managed-state parameter (named `state` in every command).
template <class S>
Result<std::shared_ptr<S>> state(App& app, const Invocation& inv, std::string_view field = "state") {
    // The caller gets shared ownership, so the state stays alive while a command is suspended.
    auto s = app.states().get<S>();
    if (!s) return err(state_not_managed_text(inv, field));
    return s;
}

// The success answer of commands that have nothing to return.
inline Answer null_answer() { return Answer(Json(nullptr)); }

}  // namespace korvale

