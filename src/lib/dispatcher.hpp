// The command table and dispatch_command.
//
// Inline commands run to the end on the event-loop thread before dispatch
// returns; the others run as tasks on the run-time. Every call is answered
// exactly once. Task bodies are free functions taking the Invocation by value
// (a coroutine must not borrow from a temporary).
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/runtime.hpp"
#include "lib/app.hpp"
#include "lib/invocation.hpp"

namespace korvale {

using InlineBody = Answer (*)(App&, const Invocation&);
using TaskBody = Task<Answer> (*)(App&, Invocation);

struct Command {
    std::string name;
    InlineBody inline_body = nullptr;
    TaskBody task_body = nullptr;
    // Answered with the text of an exception that escapes the body.
    std::string failure_phrase;
};

class CommandTable {
public:
    void add_inline(std::string name, InlineBody body);
    void add_task(std::string name, TaskBody body, std::string failure_phrase = "");
    // Exact, case-sensitive, whole-name match.
    const Command* find(std::string_view name) const;
    size_t size() const { return size_; }
    std::vector<std::string> names() const;

private:
    // Selected by length first, then compared byte for byte.
    std::map<size_t, std::vector<Command>> by_length_;
    size_t size_ = 0;
};

// The program's commands.
const CommandTable& command_table();

// Routes a call. Returns false when the name matches no command of the table;
// the caller then answers "Command {cmd} not found" (see answer_unknown).
bool dispatch_command(App& app, const CommandTable& table, Invocation inv);
// Dispatches with the program's table and answers unknown names itself.
void invoke_handler_entry(App& app, Invocation inv);
std::string command_not_found_text(std::string_view cmd);

}  // namespace korvale
