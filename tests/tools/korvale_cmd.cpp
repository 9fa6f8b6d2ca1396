// korvale-cmd: the real dispatcher and command bodies over headless platform
// doubles. Reads one JSON object per line from standard input:
//   {"cmd": "...", "args": {...}, "bytes": true, "window": "main"}
// and prints one JSON line per answer ({"ok": value} or {"err": "text"}) and
// per emitted event ({"event": name, "payload": value}).
//
// Options:
//   --window LABEL         create a headless window (repeatable)
//   --setup                create "main" and "splashscreen" and run the setup hook
//   --splash-ms A,B,C,D    splash timings: minimum, fallback, fade, close delay
//   --trace-windows        print each window operation as it is applied:
//                          {"window": label, "op": "show", "arg": "..."}
//   --launcher record:FILE record opened addresses instead of using GIO
//   --dialogs FILE         scripted file dialogs (default: $KORVALE_DIALOG_SCRIPT)
//   --print file:CONFIG    printers from a FilePrint JSON file (default: no printers)
//   --print cups           the CUPS scheduler of the client configuration (CUPS_SERVER, ...)
//   --concurrent           do not wait for an answer before reading the next line
//   --linger-ms N          after end of input and all answers, wait N ms (late events)
//
// The process locale comes from the environment (LC_ALL, LANG, ...), as the
// desktop program's does, so a decimal-comma locale shows here too.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/log.hpp"
#include "common/number_text.hpp"
#include "lib/app.hpp"
#include "lib/dispatcher.hpp"
#include "lib/setup.hpp"
#include "platform/cups/cups_spooler.hpp"
#include "platform/headless/headless_shell.hpp"

using namespace korvale;

namespace {

std::mutex pending_mutex;
std::condition_variable pending_cv;
int pending = 0;

class PrintingResponder final : public Responder {
public:
    explicit PrintingResponder(std::string id_json) : id_json_(std::move(id_json)) {}

protected:
    void send(bool ok, std::string json_text) override {
        std::string line = ok ? "{\"ok\":" + json_text : "{\"err\":" + json_text;
        if (!id_json_.empty()) line += ",\"id\":" + id_json_;
        line += "}";
        log::out(line);
        std::lock_guard lock(pending_mutex);
        --pending;
        pending_cv.notify_all();
    }

private:
    std::string id_json_;
};

[[noreturn]] void usage(const std::string& problem) {
    log::err("korvale-cmd: " + problem);
    std::exit(2);
}

std::vector<std::chrono::milliseconds> parse_ms_list(const std::string& text) {
    std::vector<std::chrono::milliseconds> out;
    std::stringstream ss(text);
    std::string item;
    while (std::getline(ss, item, ',')) {
        auto ms = number_text::parse<long long>(item);
        if (!ms) usage("bad number in --splash-ms: " + item);
        out.emplace_back(*ms);
    }
    if (out.size() != 4) usage("--splash-ms needs four values");
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");
    std::vector<std::string> windows;
    bool run_setup = false, concurrent = false, trace_windows = false;
    long linger_ms = 0;
    SplashTimings timings;
    std::string launcher_spec, dialog_script, print_spec;
    if (const char* s = std::getenv("KORVALE_DIALOG_SCRIPT")) dialog_script = s;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--window") windows.push_back(value());
        else if (a == "--setup") run_setup = true;
        else if (a == "--concurrent") concurrent = true;
        else if (a == "--trace-windows") trace_windows = true;
        else if (a == "--linger-ms") {
            auto ms = number_text::parse<long>(value());
            if (!ms || *ms < 0) usage("bad number in --linger-ms");
            linger_ms = *ms;
        }
        else if (a == "--launcher") launcher_spec = value();
        else if (a == "--dialogs") dialog_script = value();
        else if (a == "--print") print_spec = value();
        else if (a == "--splash-ms") {
            auto v = parse_ms_list(value());
            timings = {v[0], v[1], v[2], v[3]};
        } else usage("unknown option " + a);
    }

    auto shell = std::make_shared<platform::HeadlessShell>();
    Services services;
    services.shell = shell;
    if (launcher_spec.rfind("record:", 0) == 0)
        services.launcher = platform::make_recording_launcher(launcher_spec.substr(7));
    else if (launcher_spec.empty())
        services.launcher = platform::make_gio_launcher();
    else
        usage("unknown launcher " + launcher_spec);
    services.dialogs = platform::make_scripted_dialogs(dialog_script);
    if (print_spec == "cups")
        services.print = platform::print::make_cups_spooler();
    else if (print_spec.rfind("file:", 0) == 0)
        services.print = platform::print::make_file_print_spooler(print_spec.substr(5));
    else if (print_spec.empty())
        services.print = platform::print::make_file_print_spooler("");
    else
        usage("unknown printing back end " + print_spec);

    shell->set_event_sink([](std::string_view event, const Json& payload) {
        log::out("{\"event\":" + json::dump(Json(std::string(event))) + ",\"payload\":" + json::dump(payload) + "}");
    });

    if (trace_windows)
        shell->set_op_sink([](const platform::WindowOp& op) {
            log::out(json::dump(Json{{"window", op.label}, {"op", op.op}, {"arg", op.arg}}));
        });

    App app(services);
    register_startup_states(app, timings);
    if (run_setup) {
        if (!shell->window("main")) shell->add_window("main", false);
        if (!shell->window("splashscreen")) shell->add_window("splashscreen", true);
    }
    for (const auto& w : windows)
        if (!shell->window(w)) shell->add_window(w, true);
    if (run_setup) shell->post([&app] { setup_application(app); });

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = json::parse(line);
        if (!parsed || !parsed->is_object() || !(*parsed).contains("cmd") || !(*parsed)["cmd"].is_string()) {
            log::out("{\"err\":" + json::dump(Json("korvale-cmd: bad input line: " + line)) + "}");
            continue;
        }
        const Json& req = *parsed;
        Invocation inv;
        inv.cmd = req["cmd"].get<std::string>();
        if (req.contains("args")) inv.args = req["args"];
        inv.bytes_payload = req.value("bytes", false);
        inv.webview = req.value("window", std::string("main"));
        inv.responder = std::make_shared<PrintingResponder>(req.contains("id") ? json::dump(req["id"]) : "");
        {
            std::lock_guard lock(pending_mutex);
            ++pending;
        }
        shell->post([&app, inv = std::move(inv)]() mutable { invoke_handler_entry(app, std::move(inv)); });
        if (!concurrent) {
            std::unique_lock lock(pending_mutex);
            pending_cv.wait(lock, [] { return pending == 0; });
        }
    }
    {
        std::unique_lock lock(pending_mutex);
        pending_cv.wait(lock, [] { return pending == 0; });
    }
    if (linger_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(linger_ms));
    shell->sync();
    std::cout.flush();
    // Ending here leaves tasks such as a running server to end with the process.
    std::_Exit(0);
}
