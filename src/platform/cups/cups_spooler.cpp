// The spooler on the CUPS scheduler, through IPP attributes.
//
// Printers are the destinations of cupsGetDests2 (instances left out). A
// printer's resolution, papers and margins come from its IPP attributes
// (printer-resolution-default, media-col-database, media-col-default).
// A device context composes each page at the printer's resolution; at the
// end of the document the pages go to the scheduler as one PDF that embeds
// each page as JPEG at its printable area, with print-scaling=none and the
// paper as the media option, or to the output file as that same PDF. The
// document ends once the scheduler has accepted it; the printer's work is
// the print queue's to show.
#include <cups/cups.h>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "common/handle.hpp"
#include "common/number_text.hpp"
#include "common/utf8.hpp"
#include "platform/cups/cups_spooler.hpp"
#include "platform/cups/cups_status.hpp"
#include "platform/cups/page_pdf.hpp"
#include "platform/cups/printer_model.hpp"
#include "platform/page/composing_dc.hpp"
#include "platform/page/media.hpp"
#include "platform/page/web_url.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print {
namespace {

constexpr int kJpegQuality = 95;
constexpr int kConnectMs = 5000;

void free_dest(cups_dest_t* d) { cupsFreeDests(1, d); }

using HttpPtr = Handle<http_t, httpClose>;
using IppPtr = Handle<ipp_t, ippDelete>;
using DestPtr = Handle<cups_dest_t, free_dest>;
using DinfoPtr = Handle<cups_dinfo_t, cupsFreeDestInfo>;

class Dests {
public:
    Dests() = default;
    ~Dests() { cupsFreeDests(count, list); }
    Dests(const Dests&) = delete;
    Dests& operator=(const Dests&) = delete;
    int count = 0;
    cups_dest_t* list = nullptr;
};

class Options {
public:
    ~Options() { cupsFreeOptions(count, list); }
    void add(const char* name, const std::string& value) { count = cupsAddOption(name, value.c_str(), count, &list); }
    int count = 0;
    cups_option_t* list = nullptr;
};

std::string text(const char* s) { return s ? utf8::lossy(s) : std::string(); }

std::string option(const cups_dest_t* d, const char* name) {
    return text(cupsGetOption(name, d->num_options, d->options));
}

// Where the scheduler is, in words for messages.
std::string server_place() {
    const std::string server = cupsServer();
    if (!server.empty() && server.front() == '/') return server;
    return server + ":" + std::to_string(ippPort());
}

struct Connection {
    HttpPtr http;
    std::string resource;
};

// The scheduler of the client configuration. libcups reports an absent
// scheduler in misleading words ("No such file or directory", "Bad file
// descriptor"); a connection attempt tells it plainly.
Result<Connection> connect_scheduler() {
    HttpPtr http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, kConnectMs, nullptr));
    if (!http)
        return fail(code::kServerUnavailable,
                    "the print scheduler (CUPS) is not running or cannot be reached at " + server_place());
    return Connection{std::move(http), "/"};
}

Status probe_scheduler() {
    KV_CHECK(connect_scheduler());
    return {};
}

// The error of the last failed IPP call of this thread.
Error ipp_error(const std::string& what) {
    const ipp_status_t s = cupsLastError();
    uint32_t c = code::kGenFailure;
    switch (s) {
        case IPP_STATUS_ERROR_SERVICE_UNAVAILABLE: c = code::kServerUnavailable; break;
        case IPP_STATUS_ERROR_NOT_FOUND: c = code::kInvalidPrinterName; break;
        case IPP_STATUS_ERROR_FORBIDDEN:
        case IPP_STATUS_ERROR_NOT_AUTHENTICATED:
        case IPP_STATUS_ERROR_NOT_AUTHORIZED:
        case IPP_STATUS_ERROR_CUPS_AUTHENTICATION_CANCELED: c = code::kAccessDenied; break;
        case IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS:
        case IPP_STATUS_ERROR_PRINTER_IS_DEACTIVATED: c = code::kInvalidPrinterState; break;
        case IPP_STATUS_ERROR_TIMEOUT: c = code::kTimeout; break;
        case IPP_STATUS_ERROR_JOB_CANCELED: c = code::kPrintCancelled; break;
        case IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED: c = code::kNotSupported; break;
        default: break;
    }
    std::string detail = what;
    const char* message = cupsLastErrorString();
    if (message && *message) detail += ": " + text(message);
    return Error{c, detail};
}

// Names the scheduler can hold: printable characters other than space, tab,
// "/", "\", "?", "'", '"' and "#" (a "/" would name an instance).
bool plausible_queue_name(const std::string& name) {
    if (name.empty() || name.size() > 127) return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7F || c == '/' || c == '\\' || c == '?' || c == '\'' || c == '"' || c == '#')
            return false;
    return true;
}

Result<DestPtr> find_dest(const std::string& name) {
    if (!plausible_queue_name(name)) return fail(code::kInvalidPrinterName, "there is no printer named \"" + name + "\"");
    KV_CHECK(probe_scheduler());
    DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.c_str(), nullptr));
    if (!dest) {
        const ipp_status_t s = cupsLastError();
        if (s <= IPP_STATUS_OK_EVENTS_COMPLETE || s == IPP_STATUS_ERROR_NOT_FOUND)
            return fail(code::kInvalidPrinterName, "there is no printer named \"" + name + "\"");
        return Err<Error>{ipp_error("cannot look up the printer \"" + name + "\"")};
    }
    return dest;
}

// Whoever answers for the printer's address: the scheduler for its own
// queues (whatever way the client reaches it), else the device itself.
Result<Connection> connect_printer(const std::string& printer_uri) {
    char scheme[32], user[256], host[256], resource[1024];
    int port = 0;
    if (httpSeparateURI(HTTP_URI_CODING_ALL, printer_uri.c_str(), scheme, sizeof scheme, user, sizeof user, host,
                        sizeof host, &port, resource, sizeof resource) < HTTP_URI_STATUS_OK)
        return fail(code::kInvalidPrinterName, "the printer address " + printer_uri + " cannot be used");
    const std::string h = host;
    const std::string server = cupsServer();
    const bool loopback = h == "localhost" || h.rfind("127.", 0) == 0 || h == "::1" || h == "[::1]";
    const bool scheduler =
        loopback || (!server.empty() && server.front() != '/' && strcasecmp(h.c_str(), server.c_str()) == 0);
    if (scheduler) {
        auto conn = connect_scheduler();
        if (conn) conn->resource = resource;
        return conn;
    }
    const http_encryption_t encryption = std::string(scheme) == "ipps" ? HTTP_ENCRYPTION_ALWAYS : cupsEncryption();
    HttpPtr http(httpConnect2(host, port, nullptr, AF_UNSPEC, encryption, 1, kConnectMs, nullptr));
    if (!http)
        return fail(code::kServerUnavailable, "the printer at " + h + ":" + std::to_string(port) + " does not answer");
    return Connection{std::move(http), resource};
}

ipp_t* new_request(ipp_op_t op, const std::string& printer_uri) {
    ipp_t* req = ippNewRequest(op);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    return req;
}

struct PrinterFacts {
    PrinterModel model;
    int printer_state = 3;
    std::string printer_uri;
};

Result<PrinterFacts> query_printer(cups_dest_t* dest) {
    PrinterFacts facts;
    facts.printer_uri = option(dest, "printer-uri-supported");
    if (facts.printer_uri.empty())
        return fail(code::kInvalidPrinterName, std::string("the printer \"") + dest->name + "\" has no address");
    KV_TRY(conn, connect_printer(facts.printer_uri));

    static const char* const wanted[] = {"printer-resolution-default", "media-col-database", "media-col-default",
                                         "media-default",              "media-supported",    "media-left-margin-supported",
                                         "media-right-margin-supported", "media-top-margin-supported",
                                         "media-bottom-margin-supported", "orientation-requested-default",
                                         "printer-state"};
    ipp_t* req = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, facts.printer_uri);
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    IppPtr resp(cupsDoRequest(conn.http.get(), req, conn.resource.c_str()));
    if (!resp || ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return Err<Error>{ipp_error(std::string("cannot read the settings of the printer \"") + dest->name + "\"")};
    facts.model = cups::printer_model_of(resp.get());
    facts.printer_state = cups::printer_state_of(resp.get());
    return facts;
}

class CupsPrinter final : public Printer {
public:
    explicit CupsPrinter(PrinterModel model) : model_(std::move(model)) {}
    Result<DevMode> default_settings() override { return default_settings_of(model_); }
    Result<DevMode> merge_settings(const DevMode& in) override { return print::merge_settings(model_, in); }
    Result<std::vector<PaperForm>> paper_forms(const DevMode*) override { return paper_forms_of(model_); }

private:
    PrinterModel model_;
};

// The job's state as the scheduler holds it now.
Result<cups::JobState> job_state(http_t* http, int job_id) {
    ipp_t* req = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    const std::string job_uri = "ipp://localhost/jobs/" + std::to_string(job_id);
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, job_uri.c_str());
    ippAddString(req, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    static const char* const wanted[] = {"job-state", "job-state-reasons", "job-state-message",
                                         "job-printer-state-message"};
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    IppPtr resp(cupsDoRequest(http, req, "/jobs/"));
    if (!resp || ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return Err<Error>{ipp_error("cannot read the state of print job " + std::to_string(job_id))};
    return cups::job_state_of(resp.get());
}

class CupsDeviceContext final : public ComposingDeviceContext {
public:
    CupsDeviceContext(DestPtr dest, PrinterFacts facts, PageSetup page)
        : ComposingDeviceContext(geometry_of(facts.model, page)),
          dest_(std::move(dest)),
          facts_(std::move(facts)),
          page_(std::move(page)) {}

protected:
    korvale::Result<std::string> encode_page(const PageCanvas& canvas) override {
        return cups::encode_jpeg(canvas, kJpegQuality);
    }

    Status deliver(const DocInfo& doc, std::vector<std::string> pages) override {
        if (pages.empty() && !doc.output) return {};  // nothing to print
        std::vector<cups::PdfPage> placed;
        placed.reserve(pages.size());
        for (auto& jpeg : pages) placed.push_back(cups::place_page(std::move(jpeg), geometry_, page_.media, page_.landscape));
        pages.clear();
        std::string pdf = cups::write_pdf(placed, doc.name);
        placed.clear();
        if (doc.output) return write_output_file(*doc.output, pdf);
        return submit(doc.name, pdf);
    }

private:
    Status submit(const std::string& title, const std::string& pdf) {
        KV_TRY(conn, connect_scheduler());
        http_t* http = conn.http.get();
        DinfoPtr info(cupsCopyDestInfo(http, dest_.get()));
        if (!info) return Err<Error>{ipp_error(std::string("cannot read the settings of the printer \"") + dest_->name + "\"")};
        Options options;
        options.add("print-scaling", "none");
        options.add("media", page_.media.key);

        int job_id = 0;
        if (cupsCreateDestJob(http, dest_.get(), info.get(), &job_id, title.c_str(), options.count, options.list) >
                IPP_STATUS_OK_EVENTS_COMPLETE ||
            job_id <= 0)
            return Err<Error>{ipp_error(std::string("the printer \"") + dest_->name + "\" did not take the job")};

        auto cancel = [&] { cupsCancelJob2(http, nullptr, job_id, 0); };
        if (cupsStartDestDocument(http, dest_.get(), info.get(), job_id, title.c_str(), CUPS_FORMAT_PDF, 0, nullptr,
                                  1) != HTTP_STATUS_CONTINUE) {
            Error e = ipp_error("cannot send the document");
            cancel();
            return Err<Error>{e};
        }
        constexpr size_t kChunk = 1 << 16;
        for (size_t done = 0; done < pdf.size(); done += kChunk) {
            const size_t n = std::min(kChunk, pdf.size() - done);
            if (cupsWriteRequestData(http, pdf.data() + done, n) != HTTP_STATUS_CONTINUE) {
                Error e = ipp_error("cannot send the document");
                cupsFinishDestDocument(http, dest_.get(), info.get());
                cancel();
                return Err<Error>{e};
            }
        }
        if (cupsFinishDestDocument(http, dest_.get(), info.get()) > IPP_STATUS_OK_EVENTS_COMPLETE) {
            Error e = ipp_error("the printer did not accept the document");
            cancel();
            return Err<Error>{e};
        }
        return handed_over(http, job_id);
    }

    // The document is the scheduler's now, and the print is done, as EndDoc
    // is: what the printer does with the job is the print queue's to show.
    // Only what the scheduler already knows refuses it.
    Status handed_over(http_t* http, int job_id) {
        auto s = job_state(http, job_id);
        if (!s) return {};  // the job is with the scheduler; it just does not tell us about it
        auto refusal = cups::job_refusal(job_id, *s, facts_.printer_state == IPP_PSTATE_STOPPED);
        if (!refusal) return {};
        if (refusal->cancel) cupsCancelJob2(http, nullptr, job_id, 0);
        return Err<Error>{std::move(refusal->error)};
    }

    DestPtr dest_;
    PrinterFacts facts_;
    PageSetup page_;
};

class CupsSpooler final : public Spooler {
public:
    Result<std::vector<PrinterEntry>> enumerate() override {
        KV_CHECK(probe_scheduler());
        Dests dests;
        dests.count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests.list);
        if (dests.count <= 0) {
            const ipp_status_t s = cupsLastError();
            if (s > IPP_STATUS_OK_EVENTS_COMPLETE && s != IPP_STATUS_ERROR_NOT_FOUND)
                return Err<Error>{ipp_error("cannot list the printers")};
            return std::vector<PrinterEntry>{};
        }
        std::vector<PrinterEntry> entries;
        for (int i = 0; i < dests.count; ++i) {
            const cups_dest_t* d = &dests.list[i];
            if (d->instance) continue;
            PrinterEntry e;
            e.name = text(d->name);
            const std::string state = option(d, "printer-state");
            const std::string accepting = option(d, "printer-is-accepting-jobs");
            e.status = cups::status_bits(number_text::parse<int>(state).value_or(IPP_PSTATE_IDLE),
                                         option(d, "printer-state-reasons"), accepting != "false");
            e.driver_name = option(d, "printer-make-and-model");
            std::string port = option(d, "device-uri");
            if (port.empty()) port = option(d, "printer-uri-supported");
            e.port_name = cups::without_user_info(port);
            e.location = option(d, "printer-location");
            e.comment = option(d, "printer-info");
            entries.push_back(std::move(e));
        }
        return entries;
    }

    std::optional<std::string> default_printer() override {
        if (!probe_scheduler()) return std::nullopt;
        DestPtr dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr));
        if (!dest || !dest->name) return std::nullopt;
        return text(dest->name);
    }

    Result<std::unique_ptr<Printer>> open_printer(const std::string& name) override {
        KV_TRY(dest, find_dest(name));
        KV_TRY(facts, query_printer(dest.get()));
        return std::unique_ptr<Printer>(std::make_unique<CupsPrinter>(std::move(facts.model)));
    }

    Result<std::unique_ptr<DeviceContext>> create_dc(const std::string& name, const DevMode* settings) override {
        KV_TRY(dest, find_dest(name));
        KV_TRY(facts, query_printer(dest.get()));
        PageSetup page = resolve_page(facts.model, settings);
        return std::unique_ptr<DeviceContext>(
            std::make_unique<CupsDeviceContext>(std::move(dest), std::move(facts), std::move(page)));
    }

    std::string preferences_url(const std::string& name) override {
        std::string host = cupsServer();
        if (host.empty() || host.front() == '/') host = "localhost";
        if (host.find(':') != std::string::npos && host.front() != '[') host = "[" + host + "]";
        return printer_page_url("http://" + host + ":" + std::to_string(ippPort()), name);
    }
};

}  // namespace

std::shared_ptr<Spooler> make_cups_spooler() { return std::make_shared<CupsSpooler>(); }

}  // namespace korvale::platform::print
