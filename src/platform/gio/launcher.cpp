#include <gio/gio.h>

#include "platform/launcher.hpp"

namespace korvale::platform {
namespace {

class GioLauncher final : public Launcher {
public:
    Status open_url(const std::string& url) override {
        GError* error = nullptr;
        // GIO resolves the scheme's default application and starts it with the
        // address as one argument; no shell is involved.
        if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
            std::string text = error ? error->message : "unknown error";
            if (error) g_error_free(error);
            return err(std::move(text));
        }
        return {};
    }
};

}  // namespace

std::shared_ptr<Launcher> make_gio_launcher() { return std::make_shared<GioLauncher>(); }

}  // namespace korvale::platform
