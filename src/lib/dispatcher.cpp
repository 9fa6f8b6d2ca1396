/*
 * Maps command names to their bodies and sees that a call gets its answer. invoke_handler_entry
 * passes a call to dispatch_command with the shared table, which either runs an inline body at
 * once or spawns run_task for a task body. Both paths turn an escaped exception into an error
 * answer and end in deliver, which resolves or rejects the call's responder. Commands are
 * registered while the table is being built, before any lookup hands out pointers into it.
 */
#include "lib/dispatcher.hpp"

#include <optional>

#include "common/fatal.hpp"
#include "lib/commands/commands.hpp"

namespace korvale {

void CommandTable::add_inline(std::string name, InlineBody body) {
    // Checked before name is moved from; a duplicate would otherwise sit behind the first entry
    // and never be found.
    if (find(name)) fatal("command registered twice: " + name);
    Command c;
    c.name = std::move(name);
    c.inline_body = body;
    by_length_[c.name.size()].push_back(std::move(c));
    ++size_;
}

void CommandTable::add_task(std::string name, TaskBody body, std::string failure_phrase) {
    if (find(name)) fatal("command registered twice: " + name);
    Command c;
    c.name = std::move(name);
    c.task_body = body;
    c.failure_phrase = std::move(failure_phrase);
    by_length_[c.name.size()].push_back(std::move(c));
    ++size_;
}

// Only names of equal length are compared: delete_photo looks through the 12-byte group, which
// also holds upload_photo. The pointer refers into a vector, so a later registration may
// invalidate it.
const Command* CommandTable::find(std::string_view name) const {
    auto it = by_length_.find(name.size());
    if (it == by_length_.end()) return nullptr;
    for (const auto& c : it->second)
        if (c.name == name) return &c;
    return nullptr;
}

// Ordered by length, then by registration, not alphabetically.
std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [len, cmds] : by_length_)
        for (const auto& c : cmds) out.push_back(c.name);
    return out;
}

const CommandTable& command_table() {
    // Built once on first use and constant afterwards, so a Command pointer held by a running task
    // stays valid.
    static const CommandTable table = [] {
        CommandTable t;
        add_all_commands(t);
        return t;
    }();
    return table;
}

std::string command_not_found_text(std::string_view cmd) { return "Command " + std::string(cmd) + " not found"; }

namespace {

void deliver(Responder& r, Answer& a) {
    if (a.ok())
        r.resolve(a.value());
    else
        r.reject(a.error());
}

Task<void> run_task(App& app, const Command* command, Invocation inv) {
    // Taken before inv is moved into the body, which may finish and drop it before the answer is
    // delivered.
    auto responder = inv.responder;
    std::optional<Answer> answer;
    try {
        answer.emplace(co_await command->task_body(app, std::move(inv)));
    } catch (...) {
        answer.emplace(err(command->failure_phrase + describe_exception(std::current_exception())));
    }
    deliver(*responder, *answer);
}

}  // namespace

bool dispatch_command(App& app, const CommandTable& table, Invocation inv) {
    const Command* command = table.find(inv.cmd);
    if (!command) return false;
    if (command->inline_body) {
        auto responder = inv.responder;
        std::optional<Answer> answer;
        try {
            answer.emplace(command->inline_body(app, inv));
        } catch (...) {
            answer.emplace(err(command->failure_phrase + describe_exception(std::current_exception())));
        }
        deliver(*responder, *answer);
        return true;
    }
    auto responder = inv.responder;
    // Catches what run_task itself lets out, such as an exception while delivering. If an answer
    // was already given, the responder ignores this one.
    app.runtime().spawn(run_task(app, command, std::move(inv)), [responder, command](std::exception_ptr e) {
        responder->reject(command->failure_phrase + describe_exception(e));
    });
    return true;
}

void invoke_handler_entry(App& app, Invocation inv) {
    auto responder = inv.responder;
    // Copied because inv is moved into the dispatch call even when no command matches.
    const std::string cmd = inv.cmd;
    if (!dispatch_command(app, command_table(), std::move(inv))) responder->reject(command_not_found_text(cmd));
}

}  // namespace korvale
