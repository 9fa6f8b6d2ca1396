// The print command: the page image and its settings go to the print job on
// the blocking pool.
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "printing_cross_platform/print_settings.hpp"
#include "printing_win/print_job.hpp"

namespace korvale {
namespace {

constexpr const char* kPrintTaskFailed = "Print task panicked or was cancelled: ";

// A required text argument, moved out of the invocation (the page image can be
// tens of megabytes). Same answers as arg<std::string>.
Result<std::string> take_text_arg(Invocation& inv, std::string_view key) {
    if (!inv.bytes_payload && inv.args.is_object()) {
        auto it = inv.args.find(std::string(key));
        if (it != inv.args.end() && it->is_string()) return std::move(it->get_ref<std::string&>());
    }
    return arg<std::string>(inv, key);
}

Task<Answer> print_photo_cross_platform(App& app, Invocation inv) {
    KV_CO_TRY(image_base64, take_text_arg(inv, "imageBase64"));
    KV_CO_TRY(settings, arg<PrintSettings>(inv, "settings"));
    auto spooler = app.services().print;
    auto job = [spooler, image = std::move(image_base64), settings = std::move(settings)]() mutable {
        return printing::print_photo_windows(*spooler, std::move(image), std::move(settings));
    };
    KV_BLOCKING(r, app.runtime(), kPrintTaskFailed, std::move(job));
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    co_return null_answer();
}

}  // namespace

void add_print_commands(CommandTable& t) {
    t.add_task("print_photo_cross_platform", print_photo_cross_platform, kPrintTaskFailed);
}

}  // namespace korvale
