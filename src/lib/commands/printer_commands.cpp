// Printer queries, printer preferences and the ICC profile picker.
#include "common/utf8.hpp"
#include "common/white_space.hpp"
#include "lib/command_args.hpp"
#include "lib/commands/commands.hpp"
#include "lib/dispatcher.hpp"
#include "printer_win/printers.hpp"
#include "printing_cross_platform/printer_queries.hpp"

namespace korvale {
namespace {

// Shared by the pool calls and the table entries below, so a failed pool task and an escaped
// exception give the same prefix.
constexpr const char* kBackgroundFailed = "Background task failed: ";

// Returns shared ownership on purpose: each pool body captures its own copy, which keeps the
// spooler alive until the query ends.
std::shared_ptr<platform::print::Spooler> spooler_of(App& app) { return app.services().print; }

Task<Answer> get_printers_cross_platform(App& app, Invocation) {
    auto spooler = spooler_of(app);
    KV_BLOCKING(r, app.runtime(), kBackgroundFailed, [spooler] { return enumerate_printers(*spooler); });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    co_return Answer(record::encode(r->value()));
}

Task<Answer> get_default_printer_cross_platform(App& app, Invocation) {
    auto spooler = spooler_of(app);
    KV_BLOCKING(r, app.runtime(), kBackgroundFailed, [spooler] { return get_default_printer_name(*spooler); });
    if (!r) co_return err(r.error());
    // Having no default printer is a normal result, answered as null. The only error this command
    // reports itself is a failure of the pool task, checked above.
    co_return Answer(*r ? Json(**r) : Json(nullptr));
}

// An answer of false and an error are different things here: false comes from a query that worked,
// an error from one that did not.
Task<Answer> is_printer_available_cross_platform(App& app, Invocation inv) {
    KV_CO_TRY(printer_name, arg<std::string>(inv, "printerName"));
    auto spooler = spooler_of(app);
    KV_BLOCKING(r, app.runtime(), kBackgroundFailed,
                [spooler, printer_name] { return is_printer_available(*spooler, printer_name); });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    co_return Answer(Json(r->value()));
}

Task<Answer> get_printer_dpi_cross_platform(App& app, Invocation inv) {
    KV_CO_TRY(printer_name, arg<std::string>(inv, "printerName"));
    auto spooler = spooler_of(app);
    KV_BLOCKING(r, app.runtime(), kBackgroundFailed,
                [spooler, printer_name] { return query_printer_dpi(*spooler, printer_name); });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    // The order is horizontal, then vertical: a printer with dpi_x 600 and dpi_y 300 answers
    // [600,300].
    co_return Answer(Json::array({r->value().dpi_x, r->value().dpi_y}));
}

// Opens the scheduler's page of the printer, where its own settings are
// changed, or the printer list for a blank name. The name travels percent-
// encoded inside one address handed to the default handler; no shell.
Answer open_printer_settings(App& app, const Invocation& inv) {
    KV_TRY(printer_name, arg<std::string>(inv, "printerName"));
    // Trimming comes first because the empty name selects the printer list. A name of three spaces
    // becomes empty, and a failure then speaks of the printers folder instead of the preferences.
    const std::string name(trim_white_space(printer_name));
    const std::string url = app.print().preferences_url(name);
    auto opened = app.launcher().open_url(url);
    if (!opened)
        return err((name.empty() ? "Failed to open printers folder: " : "Failed to open printer preferences: ") +
                   opened.error());
    return null_answer();
}

// The dialog is opened on the blocking pool, so waiting for the operator does not occupy the
// thread of the command task. The body shares ownership of the dialog service and never touches
// app.
Task<Answer> select_icc_file(App& app, Invocation) {
    auto dialogs = app.services().dialogs;
    // The empty phrase matches the table entry, which gives none either, so errors reach the
    // caller without a prefix.
    KV_BLOCKING(r, app.runtime(), "", [dialogs] {
        platform::OpenFileOptions options;
        options.filters.push_back({"ICC Profile", {"icc", "icm"}});
        options.multiple = false;
        return dialogs->open_files(options);
    });
    if (!r) co_return err(r.error());
    if (!*r) co_return err(r->error());
    const auto& chosen = r->value();
    // No selection and an empty selection are both answered as null. The test must come before
    // front(), which is undefined on an empty list.
    if (!chosen || chosen->empty()) co_return null_answer();
    co_return Answer(Json(utf8::lossy(chosen->front().native())));
}

}  // namespace

void add_printer_commands(CommandTable& t) {
    t.add_task("get_printers_cross_platform", get_printers_cross_platform, kBackgroundFailed);
    t.add_task("get_default_printer_cross_platform", get_default_printer_cross_platform, kBackgroundFailed);
    t.add_task("is_printer_available_cross_platform", is_printer_available_cross_platform, kBackgroundFailed);
    t.add_task("get_printer_dpi_cross_platform", get_printer_dpi_cross_platform, kBackgroundFailed);
    // The one inline entry: its body runs to the end on the event-loop thread, so work added to it
    // delays the window.
    t.add_inline("open_printer_settings", open_printer_settings);
    t.add_task("select_icc_file", select_icc_file);
}

}  // namespace korvale
