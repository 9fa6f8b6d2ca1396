// Hands addresses to the system's default handler. Never through a shell.
#pragma once

#include <memory>
#include <string>

#include "common/result.hpp"

namespace korvale::platform {

class Launcher {
public:
    virtual ~Launcher() = default;
    // Returns once the handler has been started; does not wait for it.
    virtual Status open_url(const std::string& url) = 0;
};

// GIO's default handler for the address's scheme.
std::shared_ptr<Launcher> make_gio_launcher();
// Appends each address as a JSON line to a file (tests).
std::shared_ptr<Launcher> make_recording_launcher(std::string log_path);

}  // namespace korvale::platform
