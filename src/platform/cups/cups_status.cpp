#include "platform/cups/cups_status.hpp"

#include <array>
#include <utility>

#include "common/utf8.hpp"
#include "platform/print.hpp"

namespace korvale::platform::print::cups {
namespace {

namespace st = status;

// Reason keywords (severity suffix removed) and the bits they set.
constexpr std::array<std::pair<std::string_view, uint64_t>, 19> kReasons = {{
    {"paused", st::kPaused},
    {"moving-to-paused", st::kPaused},
    {"offline", st::kOffline},
    {"shutdown", st::kOffline},
    {"timed-out", st::kOffline},
    {"deactivated", st::kNotAvailable},
    {"media-jam", st::kPaperJam},
    {"media-empty", st::kPaperOut},
    {"media-needed", st::kPaperOut},
    {"input-tray-missing", st::kPaperProblem},
    {"door-open", st::kDoorOpen},
    {"cover-open", st::kDoorOpen},
    {"interlock-open", st::kDoorOpen},
    {"toner-empty", st::kNoToner},
    {"marker-supply-empty", st::kNoToner},
    {"toner-low", st::kTonerLow},
    {"marker-supply-low", st::kTonerLow},
    {"output-area-full", st::kOutputBinFull},
    {"cups-missing-filter", st::kError},
}};

std::string_view without_severity(std::string_view k) {
    for (std::string_view suffix : {"-error", "-warning", "-report"})
        if (k.size() > suffix.size() && k.substr(k.size() - suffix.size()) == suffix)
            return k.substr(0, k.size() - suffix.size());
    return k;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

uint64_t status_bits(int printer_state, std::string_view reasons, bool accepting_jobs) {
    uint64_t bits = 0;
    if (printer_state == 4) bits |= st::kPrinting;
    if (printer_state == 5) bits |= st::kPaused;
    if (!accepting_jobs) bits |= st::kNotAvailable;
    while (!reasons.empty()) {
        const size_t comma = reasons.find(',');
        const std::string_view reason = trimmed(reasons.substr(0, comma));
        const std::string_view keyword = without_severity(reason);
        bool mapped = false;
        for (const auto& [name, bit] : kReasons)
            if (keyword == name) {
                bits |= bit;
                mapped = true;
            }
        // Any other reason of error severity ("other-error", "fuser-over-temp-error") is an error state.
        if (!mapped && keyword.size() < reason.size() && reason.ends_with("-error")) bits |= st::kError;
        if (comma == std::string_view::npos) break;
        reasons.remove_prefix(comma + 1);
    }
    return bits;
}

JobState job_state_of(ipp_t* attrs) {
    JobState s;
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "job-state", IPP_TAG_ENUM)) s.state = ippGetInteger(a, 0);
    if (ipp_attribute_t* a = ippFindAttribute(attrs, "job-state-reasons", IPP_TAG_KEYWORD))
        for (int i = 0; i < ippGetCount(a); ++i)
            if (const char* r = ippGetString(a, i, nullptr); r && std::string_view(r) == "printer-stopped")
                s.printer_stopped = true;
    for (const char* name : {"job-printer-state-message", "job-state-message"})
        if (ipp_attribute_t* a = ippFindAttribute(attrs, name, IPP_TAG_TEXT))
            if (const char* msg = ippGetString(a, 0, nullptr); msg && *msg && s.message.empty())
                s.message = utf8::lossy(msg);
    return s;
}

std::optional<JobRefusal> job_refusal(int job_id, const JobState& s, bool printer_was_stopped) {
    const std::string id = "print job " + std::to_string(job_id);
    auto refusal = [&](uint32_t c, std::string what, bool cancel) {
        if (!s.message.empty()) what += ": " + s.message;
        return JobRefusal{Error{c, std::move(what)}, cancel};
    };
    switch (s.state) {
        case IPP_JSTATE_CANCELED: return refusal(code::kPrintCancelled, id + " was cancelled", false);
        case IPP_JSTATE_ABORTED: return refusal(code::kGenFailure, id + " was aborted by the printer", false);
        case IPP_JSTATE_STOPPED: return refusal(code::kGenFailure, id + " stopped on the printer", true);
        case IPP_JSTATE_PENDING:
            // A paused printer keeps the job until it is resumed; one that
            // was running when the job was made and has stopped since has failed it.
            if (s.printer_stopped && !printer_was_stopped)
                return refusal(code::kGenFailure, id + " stopped the printer", true);
            return std::nullopt;
        default: return std::nullopt;
    }
}

std::string without_user_info(std::string_view uri) {
    const size_t scheme_end = uri.find("://");
    if (scheme_end == std::string_view::npos) return std::string(uri);
    const size_t authority = scheme_end + 3;
    const size_t authority_end = uri.find_first_of("/?#", authority);
    const std::string_view auth = uri.substr(authority, authority_end == std::string_view::npos
                                                            ? std::string_view::npos
                                                            : authority_end - authority);
    const size_t at = auth.rfind('@');
    if (at == std::string_view::npos) return std::string(uri);
    std::string out(uri.substr(0, authority));
    out += auth.substr(at + 1);
    if (authority_end != std::string_view::npos) out += uri.substr(authority_end);
    return out;
}

}  // namespace korvale::platform::print::cups
