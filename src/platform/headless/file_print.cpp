// FilePrint: a spooler described by a JSON file, for tests.
//
// The file is read afresh by every spooler call, so a test may change it
// between calls. Keys (all optional):
//
//   "default": "name"            the default printer (absent or null: none)
//   "enumerate_error": FAILURE   EnumPrinters fails
//   "log": "path"                JSON line per call (default: "<config>.log")
//   "pages": "folder"            where printed pages go (default: the config's folder)
//   "preferences_url": "base"    base of preferences_url (default "http://localhost:631")
//   "printers": [ {
//       "name", "driver_name", "port_name", "location", "comment": texts
//       "status": PRINTER_STATUS bits, "attributes": PRINTER_ATTRIBUTE bits
//       "dpi": [x, y]                           (default [300, 300])
//       "forms": [{"id", "name", "width", "height"}]   tenths of a millimetre
//                                               (default Letter 1 and A4 9)
//       "default_form": id, "default_orientation": 1 or 2
//       "custom_sizes": false, or [min_width, min_height, max_width, max_height]
//                       tenths of a millimetre: the custom papers it takes
//                       (default: any size)
//       "margins": [left, top, right, bottom]   tenths of a millimetre (default 0)
//       "caps": {"logpixelsx": n, "physicalwidth": n, ...}   replace device caps;
//               the page is composed at the replaced sizes
//       "fail": {CALL: FAILURE}  CALL one of open_printer, default_settings,
//               merge_settings, paper_forms, create_dc, start_doc, start_page,
//               draw, end_page, end_doc, abort_doc
//   } ]
//
// FAILURE is an error code, or {"code": n, "detail": "text", "ret": n, "at": k}
// where "at" makes only the k-th call of that kind on a device context fail.
//
// Each printed page is written as PNG: to the document's output file (further
// pages with "-2", "-3", ... before the extension), or to
// "<pages>/page-<pid>-<n>.png". The end_doc log line names the files.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include "common/json.hpp"
#include "platform/page/composing_dc.hpp"
#include "platform/page/media.hpp"
#include "platform/page/png.hpp"
#include "platform/page/web_url.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print {
namespace {

namespace fs = std::filesystem;

// Imitates a print system from a configuration file, composing pages in memory and writing them
// out as images. The spooler loads the configuration, finds a printer by name and gives the
// printer or device context its own copy, so an object already open keeps the values it was opened
// with. Its calls look for an injected failure before doing the real work and record the outcome
// through one shared log. Pages gather in the composing base class until end_doc(), which leads to
// encode_page() and deliver(); the latter fills files_ for the log line.
struct Failure {
    Error error;
    int at = 0;
};

// The entry is what enumeration returns, while the model is what settings, forms and page geometry
// are computed from. The caps are applied later, in create_dc(), and leave the model unchanged.
struct FakePrinter {
    PrinterEntry entry;
    PrinterModel model;
    std::map<std::string, int32_t> caps;
    std::map<std::string, Failure> fail;
};

// The defaults describe a system without printers. An empty log_path turns logging off, and an
// empty pages_dir stands for the current directory when pages are written.
struct Config {
    std::optional<std::string> default_name;
    std::optional<Failure> enumerate_error;
    std::string log_path;
    std::string pages_dir;
    std::string preferences_base = "http://localhost:631";
    std::vector<FakePrinter> printers;
};

// The path comes with the line rather than with the object, because the configuration may name
// another log from one call to the next. One mutex covers them all, so lines written by different
// threads do not mix.
class CallLog {
public:
    void write(const std::string& path, const Json& line) {
        if (path.empty()) return;
        std::lock_guard lock(mutex_);
        // Opening in append mode and closing again per line puts the line in the file before
        // write() returns, where a test can read it at once.
        std::ofstream out(path, std::ios::app);
        out << json::dump(line) << '\n';
    }

private:
    std::mutex mutex_;
};

// A bare integer such as 5 gives an error with code 5 and no detail, for any call of its kind. The
// object form must have "code"; without it at() throws, which load_config() turns into an error.
Failure read_failure(const Json& j) {
    Failure f;
    if (j.is_number_integer()) {
        f.error.code = j.get<uint32_t>();
        return f;
    }
    f.error.code = j.at("code").get<uint32_t>();
    f.error.detail = j.value("detail", std::string());
    f.error.ret = j.value("ret", 0);
    f.at = j.value("at", 0);
    return f;
}

// The name is the one required key. Exceptions from here are caught in load_config(), so one
// malformed printer makes the whole configuration fail.
FakePrinter read_printer(const Json& j) {
    FakePrinter p;
    p.entry.name = j.at("name").get<std::string>();
    p.entry.status = j.value("status", uint64_t{0});
    p.entry.attributes = j.value("attributes", uint32_t{0});
    p.entry.driver_name = j.value("driver_name", std::string());
    p.entry.port_name = j.value("port_name", std::string());
    p.entry.location = j.value("location", std::string());
    p.entry.comment = j.value("comment", std::string());

    PrinterModel& m = p.model;
    if (j.contains("dpi")) {
        m.dpi_x = j.at("dpi").at(0).get<int32_t>();
        m.dpi_y = j.at("dpi").at(1).get<int32_t>();
    }
    // The file gives tenths of a millimetre and the model holds hundredths, hence the factor 10: a
    // margin of 50, which is 5 mm, becomes 500. The margins must be read before the first
    // add_form() call, which copies them into each form.
    int32_t margins[4] = {0, 0, 0, 0};
    if (j.contains("margins"))
        for (int i = 0; i < 4; ++i) margins[i] = j.at("margins").at(i).get<int32_t>() * 10;
    auto add_form = [&](uint16_t id, std::string name, int32_t w, int32_t h) {
        // The file lists left, top, right, bottom, but Media takes left, right, top, bottom, so
        // the indexes run 0, 2, 1, 3.
        Media media{id, std::move(name), w * 10, h * 10, margins[0], margins[2], margins[1], margins[3]};
        m.media.push_back(std::move(media));
    };
    // A given list replaces the two built-in forms instead of adding to them. Letter's width of
    // 2159 ends up as 21590, which is 215.9 mm.
    if (j.contains("forms")) {
        for (const auto& f : j.at("forms"))
            add_form(f.at("id").get<uint16_t>(), f.value("name", std::string()), f.at("width").get<int32_t>(),
                     f.at("height").get<int32_t>());
    } else {
        add_form(1, "Letter", 2159, 2794);
        add_form(9, "A4", 2100, 2970);
    }
    // front() below needs at least one element, so an empty "forms" list is refused here.
    if (m.media.empty()) throw std::runtime_error("printer " + p.entry.name + " has no forms");
    m.default_media = m.media.front();
    if (j.contains("default_form")) {
        // An id that matches no form leaves the first form as the default. If several forms share
        // the id, the last of them wins, as the loop does not stop at a match.
        const auto id = j.at("default_form").get<uint16_t>();
        for (const auto& media : m.media)
            if (media.id == id) m.default_media = media;
    }
    // Anything other than the landscape value, 7 for instance, counts as portrait.
    m.default_orientation = j.value("default_orientation", kOrientPortrait) == kOrientLandscape ? kOrientLandscape
                                                                                              : kOrientPortrait;
    // False removes the range, while true keeps what the model starts with.
    if (j.contains("custom_sizes")) {
        const Json& c = j.at("custom_sizes");
        if (c.is_boolean()) {
            if (!c.get<bool>()) m.custom_sizes.reset();
        } else {
            // The file's order is minimum width, minimum height, maximum width, maximum height,
            // whereas the range wants both widths first: [1000, 1500, 3000, 4000] becomes 10000,
            // 30000, 15000, 40000.
            m.custom_sizes = SizeRange{c.at(0).get<int32_t>() * 10, c.at(2).get<int32_t>() * 10,
                                       c.at(1).get<int32_t>() * 10, c.at(3).get<int32_t>() * 10};
        }
    }
    if (j.contains("caps"))
        for (const auto& [k, v] : j.at("caps").items()) p.caps[k] = v.get<int32_t>();
    if (j.contains("fail"))
        for (const auto& [k, v] : j.at("fail").items()) p.fail[k] = read_failure(v);
    return p;
}

// An empty path is not an error and yields the defaults, so there are no printers and nothing is
// logged. With a path, the log and page locations are derived from it first and replaced below if
// the file names its own.
Result<Config> load_config(const std::string& path) {
    Config c;
    if (path.empty()) return c;
    c.log_path = path + ".log";
    c.pages_dir = fs::path(path).parent_path().string();
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(code::kGenFailure, "cannot read the FilePrint configuration " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = json::parse(text);
    if (!parsed) return fail(code::kGenFailure, "bad FilePrint configuration " + path + ": " + parsed.error());
    // Missing keys and values of the wrong type surface as exceptions; they are turned into an
    // error here, so callers have a single way to see a bad file.
    try {
        const Json& j = *parsed;
        const fs::path base = fs::path(path).parent_path();
        // Relative paths count from the configuration's folder, not from the working directory:
        // "out" in /t/p.json becomes /t/out.
        auto resolve = [&](const std::string& p) { return fs::path(p).is_absolute() ? p : (base / p).string(); };
        if (j.contains("default") && !j.at("default").is_null()) c.default_name = j.at("default").get<std::string>();
        if (j.contains("enumerate_error")) c.enumerate_error = read_failure(j.at("enumerate_error"));
        if (j.contains("log")) c.log_path = resolve(j.at("log").get<std::string>());
        if (j.contains("pages")) c.pages_dir = resolve(j.at("pages").get<std::string>());
        c.preferences_base = j.value("preferences_url", c.preferences_base);
        if (j.contains("printers"))
            for (const auto& p : j.at("printers")) c.printers.push_back(read_printer(p));
    } catch (const std::exception& e) {
        return fail(code::kGenFailure, "bad FilePrint configuration " + path + ": " + e.what());
    }
    return c;
}

Json error_json(const Error& e) {
    Json j{{"code", e.code}};
    if (!e.detail.empty()) j["detail"] = e.detail;
    return j;
}

// A null pointer is logged as JSON null, so the log tells a call without settings from one with
// default-valued settings.
Json settings_json(const DevMode* dm) {
    if (!dm) return nullptr;
    return Json{{"fields", dm->fields},           {"orientation", dm->orientation},
                {"paper_size", dm->paper_size},   {"paper_length", dm->paper_length},
                {"paper_width", dm->paper_width}, {"form_name", dm->form_name}};
}

// Logs a call with its arguments and outcome.
template <class R>
R logged(CallLog& log, const std::string& path, Json line, R result) {
    // The result was computed before this function was entered, so lines logged during the call
    // itself stand earlier in the log than its own line.
    line["ok"] = result.ok();
    if (!result.ok()) line["error"] = error_json(result.error());
    log.write(path, line);
    return result;
}

// With "at" left at 0 the failure applies whatever the count. Draw calls pass a running count, so
// "at": 2 lets the first draw through, fails the second and lets the third through again.
std::optional<Error> injected(const FakePrinter& p, const std::string& call, int count = 0) {
    auto it = p.fail.find(call);
    if (it == p.fail.end()) return std::nullopt;
    if (it->second.at != 0 && it->second.at != count) return std::nullopt;
    return it->second.error;
}

const FakePrinter* find_printer(const Config& c, const std::string& name) {
    for (const auto& p : c.printers)
        if (p.entry.name == name) return &p;
    return nullptr;
}

// Shared by the device contexts of the process, so two of them printing into the same folder do
// not reuse a number. The process id in the file name keeps separate processes apart.
std::atomic<int> page_counter{0};

// The order must match the field list in with_caps(), which pairs the two by index.
const char* const kCapNames[] = {"logpixelsx",    "logpixelsy",     "horzres",         "vertres",
                                 "physicalwidth", "physicalheight", "physicaloffsetx", "physicaloffsety"};

// The geometry with the printer's replaced caps.
Geometry with_caps(Geometry g, const std::map<std::string, int32_t>& caps) {
    // The pointers lead into the by-value parameter, so the caller's geometry stays as it was and
    // the changed copy is returned.
    int32_t* fields[] = {&g.dpi_x,          &g.dpi_y,           &g.printable_width, &g.printable_height,
                         &g.physical_width, &g.physical_height, &g.offset_x,        &g.offset_y};
    for (size_t i = 0; i < std::size(kCapNames); ++i)
        if (auto it = caps.find(kCapNames[i]); it != caps.end()) *fields[i] = it->second;
    return g;
}

class FilePrinter final : public Printer {
public:
    FilePrinter(FakePrinter p, std::shared_ptr<CallLog> log, std::string log_path)
        : p_(std::move(p)), log_(std::move(log)), log_path_(std::move(log_path)) {}

    // The injected error returns before the model is consulted, so the log line of a failed call
    // has no "settings".
    Result<DevMode> default_settings() override {
        Json line{{"call", "default_settings"}, {"printer", p_.entry.name}};
        if (auto e = injected(p_, "default_settings")) return logged(*log_, log_path_, line, Result<DevMode>(Err<Error>{*e}));
        DevMode dm = default_settings_of(p_.model);
        line["settings"] = settings_json(&dm);
        return logged(*log_, log_path_, line, Result<DevMode>(dm));
    }

    Result<DevMode> merge_settings(const DevMode& in) override {
        Json line{{"call", "merge_settings"}, {"printer", p_.entry.name}, {"in", settings_json(&in)}};
        if (auto e = injected(p_, "merge_settings")) return logged(*log_, log_path_, line, Result<DevMode>(Err<Error>{*e}));
        // The namespace is spelled out because the plain name would find this method instead of
        // the free function.
        DevMode dm = print::merge_settings(p_.model, in);
        line["settings"] = settings_json(&dm);
        return logged(*log_, log_path_, line, Result<DevMode>(dm));
    }

    // The settings are logged but do not influence the answer, which comes from the model alone.
    Result<std::vector<PaperForm>> paper_forms(const DevMode* settings) override {
        Json line{{"call", "paper_forms"}, {"printer", p_.entry.name}, {"settings", settings_json(settings)}};
        using R = Result<std::vector<PaperForm>>;
        if (auto e = injected(p_, "paper_forms")) return logged(*log_, log_path_, line, R(Err<Error>{*e}));
        return logged(*log_, log_path_, line, R(paper_forms_of(p_.model)));
    }

private:
    FakePrinter p_;
    std::shared_ptr<CallLog> log_;
    std::string log_path_;
};

// Wraps the composing base class with logging and injected failures, and supplies the two steps it
// leaves open: how a page is encoded and where the finished pages go.
class FileDeviceContext final : public ComposingDeviceContext {
public:
    FileDeviceContext(FakePrinter p, Geometry g, std::shared_ptr<CallLog> log, std::string log_path,
                      std::string pages_dir)
        : ComposingDeviceContext(g),
          p_(std::move(p)),
          log_(std::move(log)),
          log_path_(std::move(log_path)),
          pages_dir_(std::move(pages_dir)) {}

    // A document still open at this point is logged as aborted, with "by" set to "delete" to tell
    // it from an explicit abort_doc() call. The line for the deletion itself comes last.
    ~FileDeviceContext() override {
        if (in_document()) log_->write(log_path_, Json{{"call", "abort_doc"}, {"printer", p_.entry.name}, {"by", "delete"}});
        log_->write(log_path_, Json{{"call", "delete_dc"}, {"printer", p_.entry.name}});
    }

    void set_stretch_mode(StretchMode mode) override {
        log_->write(log_path_, Json{{"call", "set_stretch_mode"},
                                    {"mode", mode == StretchMode::Halftone ? "halftone" : "color_on_color"}});
        ComposingDeviceContext::set_stretch_mode(mode);
    }

    // An injected failure returns before the base class hears of the document, so none is opened.
    Status start_doc(const DocInfo& doc) override {
        Json line{{"call", "start_doc"}, {"printer", p_.entry.name}, {"name", doc.name}};
        line["output"] = doc.output ? Json(*doc.output) : Json(nullptr);
        if (auto e = injected(p_, "start_doc")) return logged(*log_, log_path_, line, Status(Err<Error>{*e}));
        return logged(*log_, log_path_, line, ComposingDeviceContext::start_doc(doc));
    }

    Status start_page() override { return simple("start_page", [&] { return ComposingDeviceContext::start_page(); }); }

    Status stretch_dib(const Rect& dst, const Rect& src, const uint8_t* bits, const BitmapInfo& info) override {
        // Counted before the failure test, so the first draw is number 1. The count runs on across
        // pages: with two draws per page, "at": 3 hits the first draw of the second page.
        ++draws_;
        Json line{{"call", "draw"},
                  {"dst", {dst.x, dst.y, dst.width, dst.height}},
                  {"src", {src.x, src.y, src.width, src.height}},
                  {"bitmap", {info.width, info.height, info.bit_count, info.size_image}}};
        if (auto e = injected(p_, "draw", draws_)) return logged(*log_, log_path_, line, Status(Err<Error>{*e}));
        return logged(*log_, log_path_, line, ComposingDeviceContext::stretch_dib(dst, src, bits, info));
    }

    Status end_page() override { return simple("end_page", [&] { return ComposingDeviceContext::end_page(); }); }
    Status abort_doc() override { return simple("abort_doc", [&] { return ComposingDeviceContext::abort_doc(); }); }

    // The file list is emptied first, so the log line names this document's files and not those of
    // an earlier one on the same context.
    Status end_doc() override {
        files_.clear();
        Json line{{"call", "end_doc"}, {"printer", p_.entry.name}};
        if (auto e = injected(p_, "end_doc")) {
            // The base class still has to leave its document, or the destructor would log a second
            // ending. Aborting means that no page is delivered.
            if (in_document()) (void)ComposingDeviceContext::abort_doc();
            return logged(*log_, log_path_, line, Status(Err<Error>{*e}));
        }
        Status s = ComposingDeviceContext::end_doc();
        // Must come after the base class call, during which deliver() fills the list. If writing
        // fails part way, the files finished before that are still named.
        line["files"] = files_;
        return logged(*log_, log_path_, line, std::move(s));
    }

protected:
    // The resolution stored in the image is that of the geometry in use, including any replaced
    // caps.
    korvale::Result<std::string> encode_page(const PageCanvas& canvas) override {
        return encode_png(canvas, geometry_.dpi_x, geometry_.dpi_y);
    }

    // Stops at the first page that cannot be written and returns that error; files already written
    // stay in place. A document without pages writes nothing and succeeds.
    Status deliver(const DocInfo& doc, std::vector<std::string> pages) override {
        for (size_t i = 0; i < pages.size(); ++i) {
            std::string path;
            const bool to_output = doc.output.has_value();
            if (to_output) {
                path = *doc.output;
                // The first page keeps the exact output name and later ones get their number
                // before the extension: for out/doc.png the second page is out/doc-2.png.
                if (i > 0) {
                    fs::path p(path);
                    path = (p.parent_path() / (p.stem().string() + "-" + std::to_string(i + 1) + p.extension().string()))
                               .string();
                }
            } else {
                // The counter is raised before use, so in a process with id 4120 the first file is
                // page-4120-1.png.
                path = (fs::path(pages_dir_.empty() ? "." : pages_dir_) /
                        ("page-" + std::to_string(::getpid()) + "-" + std::to_string(++page_counter) + ".png"))
                           .string();
            }
            auto written = write_output_file(path, pages[i]);
            if (!written) return written;
            files_.push_back(path);
        }
        return {};
    }

private:
    // For calls without arguments worth logging. The body runs after the failure test, so an
    // injected failure leaves the base class state untouched: a failed abort_doc() keeps the
    // document open.
    template <class F>
    Status simple(const char* call, F&& body) {
        Json line{{"call", call}, {"printer", p_.entry.name}};
        if (auto e = injected(p_, call)) return logged(*log_, log_path_, line, Status(Err<Error>{*e}));
        return logged(*log_, log_path_, line, body());
    }

    FakePrinter p_;
    std::shared_ptr<CallLog> log_;
    std::string log_path_;
    std::string pages_dir_;
    int draws_ = 0;
    std::vector<std::string> files_;
};

// If the configuration cannot be loaded, the methods leave without a log line, because the log's
// location is part of what failed to load.
class FilePrintSpooler final : public Spooler {
public:
    explicit FilePrintSpooler(std::string path) : path_(std::move(path)), log_(std::make_shared<CallLog>()) {}

    Result<std::vector<PrinterEntry>> enumerate() override {
        using R = Result<std::vector<PrinterEntry>>;
        auto c = load_config(path_);
        if (!c) return Err<Error>{c.error()};
        Json line{{"call", "enumerate"}};
        if (c->enumerate_error) return logged(*log_, c->log_path, line, R(Err<Error>{c->enumerate_error->error}));
        std::vector<PrinterEntry> entries;
        for (const auto& p : c->printers) entries.push_back(p.entry);
        line["count"] = entries.size();
        return logged(*log_, c->log_path, line, R(std::move(entries)));
    }

    // The return type has no room for an error, so an unreadable configuration looks the same as
    // having no default printer. The name is passed on without checking that such a printer is
    // listed.
    std::optional<std::string> default_printer() override {
        auto c = load_config(path_);
        if (!c) return std::nullopt;
        log_->write(c->log_path, Json{{"call", "default_printer"},
                                      {"name", c->default_name ? Json(*c->default_name) : Json(nullptr)}});
        return c->default_name;
    }

    Result<std::unique_ptr<Printer>> open_printer(const std::string& name) override {
        using R = Result<std::unique_ptr<Printer>>;
        auto c = load_config(path_);
        if (!c) return Err<Error>{c.error()};
        Json line{{"call", "open_printer"}, {"printer", name}};
        // Points into the configuration loaded above, which ends with this call; the printer
        // object therefore receives a copy.
        const FakePrinter* p = find_printer(*c, name);
        if (!p) return logged(*log_, c->log_path, line, R(fail(code::kInvalidPrinterName, "no printer named " + name)));
        if (auto e = injected(*p, "open_printer")) return logged(*log_, c->log_path, line, R(Err<Error>{*e}));
        std::unique_ptr<Printer> printer = std::make_unique<FilePrinter>(*p, log_, c->log_path);
        return logged(*log_, c->log_path, line, R(std::move(printer)));
    }

    // Settings may be null, and are passed on to resolve_page() as they are.
    Result<std::unique_ptr<DeviceContext>> create_dc(const std::string& name, const DevMode* settings) override {
        using R = Result<std::unique_ptr<DeviceContext>>;
        auto c = load_config(path_);
        if (!c) return Err<Error>{c.error()};
        Json line{{"call", "create_dc"}, {"printer", name}, {"settings", settings_json(settings)}};
        const FakePrinter* p = find_printer(*c, name);
        if (!p) return logged(*log_, c->log_path, line, R(fail(code::kInvalidPrinterName, "no printer named " + name)));
        if (auto e = injected(*p, "create_dc")) return logged(*log_, c->log_path, line, R(Err<Error>{*e}));
        const PageSetup page = resolve_page(p->model, settings);
        // The replaced caps are applied after the geometry has been worked out from the paper, so
        // they win over the computed values and the canvas follows them.
        const Geometry g = with_caps(geometry_of(p->model, page), p->caps);
        line["media"] = page.media.key;
        line["landscape"] = page.landscape;
        std::unique_ptr<DeviceContext> dc = std::make_unique<FileDeviceContext>(*p, g, log_, c->log_path, c->pages_dir);
        return logged(*log_, c->log_path, line, R(std::move(dc)));
    }

    // Falls back to the built-in base when the configuration cannot be loaded, so a URL is
    // returned in that case too. The printer's name is not looked up.
    std::string preferences_url(const std::string& name) override {
        auto c = load_config(path_);
        return printer_page_url(c ? c->preferences_base : Config{}.preferences_base, name);
    }

private:
    std::string path_;
    // Shared with the printers and device contexts handed out, which may outlive the spooler and
    // still need to log.
    std::shared_ptr<CallLog> log_;
};

}  // namespace

// The file is not opened here, so a wrong path shows up at the first call on the spooler.
std::shared_ptr<Spooler> make_file_print_spooler(std::string config_path) {
    return std::make_shared<FilePrintSpooler>(std::move(config_path));
}

}  // namespace korvale::platform::print
