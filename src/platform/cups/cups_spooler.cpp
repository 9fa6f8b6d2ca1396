// The spooler on the CUPS scheduler, through IPP attributes.
//
// Printers are the destinations of cupsGetDests2 (instances left out). A
// printer's resolution, papers and margins come from its IPP attributes
// (printer-resolution-default, media-col-database, media-col-default).
// A device context composes each page at the printer's resolution; at the
// end of the document the pages go to the scheduler as one PDF that embeds
// each page as JPEG at its printable area, with print-scaling=none and the
// paper as the media option, or to the output file as that same PDF.
#include <cups/cups.h>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "common/utf8.hpp"
#include "platform/cups/cups_status.hpp"
#include "platform/cups/page_pdf.hpp"
#include "platform/page/composing_dc.hpp"
#include "platform/page/media.hpp"
#include "platform/page/web_url.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print {
namespace {

using namespace std::chrono_literals;

constexpr int kJpegQuality = 95;
constexpr int kConnectMs = 5000;
// How long the end of a document follows its job before the scheduler is
// left to it: a job still pending or printing then counts as handed over.
constexpr auto kJobFollowTime = 15s;

struct HttpCloser {
    void operator()(http_t* h) const { httpClose(h); }
};
using HttpPtr = std::unique_ptr<http_t, HttpCloser>;
struct IppDeleter {
    void operator()(ipp_t* i) const { ippDelete(i); }
};
using IppPtr = std::unique_ptr<ipp_t, IppDeleter>;
struct DestDeleter {
    void operator()(cups_dest_t* d) const { cupsFreeDests(1, d); }
};
using DestPtr = std::unique_ptr<cups_dest_t, DestDeleter>;
struct DinfoDeleter {
    void operator()(cups_dinfo_t* d) const { cupsFreeDestInfo(d); }
};
using DinfoPtr = std::unique_ptr<cups_dinfo_t, DinfoDeleter>;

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
    auto conn = connect_scheduler();
    if (!conn) return Err<Error>{conn.error()};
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
    if (auto up = probe_scheduler(); !up) return Err<Error>{up.error()};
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

int32_t int_member(ipp_t* col, const char* name, int32_t fallback) {
    ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_INTEGER);
    return a ? ippGetInteger(a, 0) : fallback;
}

std::string keyword_member(ipp_t* col, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(col, name, IPP_TAG_ZERO);
    if (!a) return {};
    const ipp_tag_t tag = ippGetValueTag(a);
    if (tag != IPP_TAG_KEYWORD && tag != IPP_TAG_NAME && tag != IPP_TAG_NAMELANG) return {};
    return text(ippGetString(a, 0, nullptr));
}

std::string size_name(int32_t width, int32_t length) {
    if (pwg_media_t* pwg = pwgMediaForSize(width, length)) return pwg->pwg;
    return custom_media_key(width, length);
}

// A media-col value as a paper; false for a range (custom sizes) or nonsense.
bool read_media_col(ipp_t* col, Media& m) {
    ipp_attribute_t* size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* size = size_attr ? ippGetCollection(size_attr, 0) : nullptr;
    if (!size) return false;
    m.width = int_member(size, "x-dimension", 0);
    m.length = int_member(size, "y-dimension", 0);
    if (m.width <= 0 || m.length <= 0) return false;
    m.left = std::max(0, int_member(col, "media-left-margin", 0));
    m.right = std::max(0, int_member(col, "media-right-margin", 0));
    m.top = std::max(0, int_member(col, "media-top-margin", 0));
    m.bottom = std::max(0, int_member(col, "media-bottom-margin", 0));
    m.key = keyword_member(col, "media-size-name");
    if (m.key.empty()) m.key = size_name(m.width, m.length);
    return true;
}

// A media-col value whose size is a range: the custom sizes the printer takes.
bool read_custom_range(ipp_t* col, SizeRange& r) {
    ipp_attribute_t* size_attr = ippFindAttribute(col, "media-size", IPP_TAG_BEGIN_COLLECTION);
    ipp_t* size = size_attr ? ippGetCollection(size_attr, 0) : nullptr;
    ipp_attribute_t* x = size ? ippFindAttribute(size, "x-dimension", IPP_TAG_RANGE) : nullptr;
    ipp_attribute_t* y = size ? ippFindAttribute(size, "y-dimension", IPP_TAG_RANGE) : nullptr;
    if (!x || !y) return false;
    r.min_width = ippGetRange(x, 0, &r.max_width);
    r.min_length = ippGetRange(y, 0, &r.max_length);
    return r.min_width > 0 && r.min_length > 0 && r.min_width <= r.max_width && r.min_length <= r.max_length;
}

bool borderless(const Media& m) { return m.left == 0 && m.right == 0 && m.top == 0 && m.bottom == 0; }

// Adds a paper unless its size is listed; a paper with margins replaces a
// borderless one of the same size.
void add_media(std::vector<Media>& list, Media m) {
    for (auto& existing : list) {
        if (existing.width == m.width && existing.length == m.length) {
            if (borderless(existing) && !borderless(m)) {
                m.id = existing.id;
                existing = std::move(m);
            }
            return;
        }
    }
    m.id = form_id_at(list.size());
    list.push_back(std::move(m));
}

int32_t max_value(ipp_t* attrs, const char* name) {
    ipp_attribute_t* a = ippFindAttribute(attrs, name, IPP_TAG_INTEGER);
    int32_t best = 0;
    for (int i = 0; a && i < ippGetCount(a); ++i) best = std::max(best, ippGetInteger(a, i));
    return best;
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
    auto conn = connect_printer(facts.printer_uri);
    if (!conn) return Err<Error>{conn.error()};

    static const char* const wanted[] = {"printer-resolution-default", "media-col-database", "media-col-default",
                                         "media-default",              "media-supported",    "media-left-margin-supported",
                                         "media-right-margin-supported", "media-top-margin-supported",
                                         "media-bottom-margin-supported", "orientation-requested-default",
                                         "printer-state"};
    ipp_t* req = new_request(IPP_OP_GET_PRINTER_ATTRIBUTES, facts.printer_uri);
    ippAddStrings(req, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(std::size(wanted)), nullptr, wanted);
    IppPtr resp(cupsDoRequest(conn->http.get(), req, conn->resource.c_str()));
    if (!resp || ippGetStatusCode(resp.get()) > IPP_STATUS_OK_EVENTS_COMPLETE)
        return Err<Error>{ipp_error(std::string("cannot read the settings of the printer \"") + dest->name + "\"")};
    ipp_t* attrs = resp.get();
    PrinterModel& m = facts.model;

    if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-resolution-default", IPP_TAG_RESOLUTION)) {
        ipp_res_t units;
        int y = 0;
        int x = ippGetResolution(a, 0, &y, &units);
        if (units == IPP_RES_PER_CM) {
            x = static_cast<int>(std::lround(x * 2.54));
            y = static_cast<int>(std::lround(y * 2.54));
        }
        if (x > 0 && y > 0) {
            m.dpi_x = x;
            m.dpi_y = y;
        }
    }

    // Custom sizes: a range in media-col-database, or the custom_min_ and
    // custom_max_ keywords of media-supported.
    std::optional<SizeRange> custom;
    if (ipp_attribute_t* db = ippFindAttribute(attrs, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
        for (int i = 0; i < ippGetCount(db); ++i) {
            Media media;
            SizeRange range;
            if (read_media_col(ippGetCollection(db, i), media)) add_media(m.media, std::move(media));
            else if (!custom && read_custom_range(ippGetCollection(db, i), range)) custom = range;
        }
    }
    if (ipp_attribute_t* supported = ippFindAttribute(attrs, "media-supported", IPP_TAG_ZERO); supported && !custom) {
        // pwgMediaForPWG answers a custom name in one buffer per thread: copy at once.
        std::optional<std::pair<int32_t, int32_t>> low, high;
        for (int i = 0; i < ippGetCount(supported); ++i) {
            const char* keyword = ippGetString(supported, i, nullptr);
            pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr;
            if (!pwg) continue;
            if (std::string_view(keyword).starts_with("custom_min_")) low.emplace(pwg->width, pwg->length);
            if (std::string_view(keyword).starts_with("custom_max_")) high.emplace(pwg->width, pwg->length);
        }
        if (low && high && low->first > 0 && low->second > 0 && low->first <= high->first &&
            low->second <= high->second)
            custom = SizeRange{low->first, high->first, low->second, high->second};
    }
    if (m.media.empty()) {
        // Older printers list only keywords; their margins are the largest they support.
        const Media margins{0, {}, 0, 0, max_value(attrs, "media-left-margin-supported"),
                            max_value(attrs, "media-right-margin-supported"), max_value(attrs, "media-top-margin-supported"),
                            max_value(attrs, "media-bottom-margin-supported")};
        ipp_attribute_t* supported = ippFindAttribute(attrs, "media-supported", IPP_TAG_ZERO);
        for (int i = 0; supported && i < ippGetCount(supported); ++i) {
            const char* keyword = ippGetString(supported, i, nullptr);
            pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr;
            if (!pwg || pwg->width <= 0 || pwg->length <= 0) continue;
            Media media = margins;
            media.key = keyword;
            media.width = pwg->width;
            media.length = pwg->length;
            add_media(m.media, std::move(media));
        }
    }

    // A printer that lists its papers and no custom range takes only those; one
    // that lists none tells nothing, and any size is asked for.
    if (!m.media.empty()) m.custom_sizes = custom;

    // The default paper: media-col-default, else media-default, else the first.
    Media wanted_default;
    bool have_default = false;
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "media-col-default", IPP_TAG_BEGIN_COLLECTION))
        have_default = read_media_col(ippGetCollection(a, 0), wanted_default);
    if (!have_default) {
        if (ipp_attribute_t* a = ippFindAttribute(attrs, "media-default", IPP_TAG_ZERO)) {
            const char* keyword = ippGetString(a, 0, nullptr);
            if (pwg_media_t* pwg = keyword ? pwgMediaForPWG(keyword) : nullptr) {
                wanted_default.key = keyword;
                wanted_default.width = pwg->width;
                wanted_default.length = pwg->length;
                have_default = pwg->width > 0 && pwg->length > 0;
            }
        }
    }
    const Media* listed = nullptr;
    if (have_default)
        for (const auto& media : m.media)
            if (media.width == wanted_default.width && media.length == wanted_default.length) listed = &media;
    if (listed) {
        m.default_media = *listed;
    } else if (have_default) {
        m.default_media = wanted_default;
        m.default_media.id = 0;
    } else if (!m.media.empty()) {
        m.default_media = m.media.front();
    } else {
        m.default_media = Media{0, "iso_a4_210x297mm", 21000, 29700, 0, 0, 0, 0};
    }

    if (ipp_attribute_t* a = ippFindAttribute(attrs, "orientation-requested-default", IPP_TAG_ENUM)) {
        const int o = ippGetInteger(a, 0);
        m.default_orientation = (o == IPP_ORIENT_LANDSCAPE || o == IPP_ORIENT_REVERSE_LANDSCAPE) ? kOrientLandscape
                                                                                               : kOrientPortrait;
    }
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "printer-state", IPP_TAG_ENUM))
        facts.printer_state = ippGetInteger(a, 0);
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

struct JobState {
    int state = 0;
    bool printer_stopped = false;  // "printer-stopped" among the job's state reasons
    std::string message;
};

Result<JobState> job_state(http_t* http, int job_id) {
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
        return Err<Error>{ipp_error("cannot follow print job " + std::to_string(job_id))};
    JobState s;
    if (ipp_attribute_t* a = ippFindAttribute(resp.get(), "job-state", IPP_TAG_ENUM)) s.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(resp.get(), "job-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (text(ippGetString(a, i, nullptr)) == "printer-stopped") s.printer_stopped = true;
    for (const char* name : {"job-printer-state-message", "job-state-message"})
        if (ipp_attribute_t* a = ippFindAttribute(resp.get(), name, IPP_TAG_TEXT))
            if (const char* msg = ippGetString(a, 0, nullptr); msg && *msg && s.message.empty()) s.message = text(msg);
    return s;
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
        auto conn = connect_scheduler();
        if (!conn) return Err<Error>{conn.error()};
        http_t* http = conn->http.get();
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
        return follow(http, job_id);
    }

    // Follows the job until it is done, fails, or has been with the scheduler
    // for a while. A job that stops, is cancelled or aborted is a failure.
    Status follow(http_t* http, int job_id) {
        // A paused printer keeps the job until it is resumed.
        const bool printer_was_stopped = facts_.printer_state == IPP_PSTATE_STOPPED;
        if (printer_was_stopped) return {};
        const auto deadline = std::chrono::steady_clock::now() + kJobFollowTime;
        auto failure = [&](uint32_t c, std::string what, const JobState& s, bool cancel) -> Status {
            if (cancel) cupsCancelJob2(http, nullptr, job_id, 0);
            if (!s.message.empty()) what += ": " + s.message;
            return fail(c, what);
        };
        for (;;) {
            auto s = job_state(http, job_id);
            if (!s) return {};  // the job is with the scheduler; it no longer tells us about it
            const std::string id = "print job " + std::to_string(job_id);
            switch (s->state) {
                case IPP_JSTATE_COMPLETED: return {};
                case IPP_JSTATE_HELD: return {};
                case IPP_JSTATE_CANCELED: return failure(code::kPrintCancelled, id + " was cancelled", *s, false);
                case IPP_JSTATE_ABORTED: return failure(code::kGenFailure, id + " was aborted by the printer", *s, false);
                case IPP_JSTATE_STOPPED: return failure(code::kGenFailure, id + " stopped on the printer", *s, true);
                case IPP_JSTATE_PENDING:
                    // A printer that stopped while it had this job has failed it.
                    if (s->printer_stopped)
                        return failure(code::kGenFailure, id + " stopped the printer", *s, true);
                    break;
                default: break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return {};
            std::this_thread::sleep_for(250ms);
        }
    }

    DestPtr dest_;
    PrinterFacts facts_;
    PageSetup page_;
};

class CupsSpooler final : public Spooler {
public:
    Result<std::vector<PrinterEntry>> enumerate() override {
        if (auto up = probe_scheduler(); !up) return Err<Error>{up.error()};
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
            e.status = cups::status_bits(state.empty() ? IPP_PSTATE_IDLE : std::atoi(state.c_str()),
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
        auto dest = find_dest(name);
        if (!dest) return Err<Error>{dest.error()};
        auto facts = query_printer(dest->get());
        if (!facts) return Err<Error>{facts.error()};
        return std::unique_ptr<Printer>(std::make_unique<CupsPrinter>(std::move(facts->model)));
    }

    Result<std::unique_ptr<DeviceContext>> create_dc(const std::string& name, const DevMode* settings) override {
        auto dest = find_dest(name);
        if (!dest) return Err<Error>{dest.error()};
        auto facts = query_printer(dest->get());
        if (!facts) return Err<Error>{facts.error()};
        PageSetup page = resolve_page(facts->model, settings);
        return std::unique_ptr<DeviceContext>(
            std::make_unique<CupsDeviceContext>(std::move(dest).value(), std::move(facts).value(), std::move(page)));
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
