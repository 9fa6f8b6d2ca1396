// The application handle: managed state, the run-time and the chosen platform
// implementations. Only main() and the test tools choose the implementations.
#pragma once

#include <memory>
#include <string_view>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "lib/state_registry.hpp"
#include "platform/dialogs.hpp"
#include "platform/launcher.hpp"
#include "platform/print.hpp"
#include "platform/shell.hpp"

namespace korvale {

struct Services {
    std::shared_ptr<platform::Shell> shell;
    std::shared_ptr<platform::Launcher> launcher;
    std::shared_ptr<platform::Dialogs> dialogs;
    std::shared_ptr<platform::print::Spooler> print;
};

class App {
public:
    explicit App(Services services, unsigned worker_threads = 0);
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    StateRegistry& states() { return states_; }
    Runtime& runtime() { return *runtime_; }
    platform::Shell& shell() { return *services_.shell; }
    platform::Launcher& launcher() { return *services_.launcher; }
    platform::Dialogs& dialogs() { return *services_.dialogs; }
    platform::print::Spooler& print() { return *services_.print; }
    const Services& services() const { return services_; }

    // Sends an event to the front end's listeners in every window.
    void emit(std::string_view event, const Json& payload) { services_.shell->emit(event, payload); }

private:
    Services services_;
    StateRegistry states_;
    std::unique_ptr<Runtime> runtime_;
};

}  // namespace korvale
