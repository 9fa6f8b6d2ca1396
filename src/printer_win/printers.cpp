/*
 * Turns the spooler's raw printer entries into the list shown to the user: UTF-8 texts, one status
 * text per printer, the default marked, and a fixed display order. enumerate_printers() drives the
 * rest: it reads the default name, then the entries, converts them and sorts the result.
 * Availability is judged from the status text alone, so the two status tables must agree letter
 * for letter.
 */
#include "printer_win/printers.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <numeric>

#include "common/utf8.hpp"

namespace korvale {

namespace st = platform::print::status;

// Faults stand before activities, so a printer that is both jammed and printing shows "Paper Jam".
// Moving a row changes the text shown when several flags are set.
const std::array<PrinterStatusText, 24> PRINTER_STATUS_TEXTS = {{
    {st::kOffline, "Offline"},
    {st::kServerOffline, "Offline"},
    {st::kNotAvailable, "Not Available"},
    {st::kPendingDeletion, "Being Removed"},
    {st::kError, "Error"},
    {st::kPaperJam, "Paper Jam"},
    {st::kPaperOut, "Out of Paper"},
    {st::kPaperProblem, "Paper Problem"},
    {st::kDoorOpen, "Door Open"},
    {st::kNoToner, "Out of Ink/Toner"},
    {st::kOutputBinFull, "Output Bin Full"},
    {st::kOutOfMemory, "Out of Memory"},
    {st::kUserIntervention, "Needs Attention"},
    {st::kPaused, "Paused"},
    {st::kManualFeed, "Manual Feed"},
    {st::kTonerLow, "Ink/Toner Low"},
    {st::kPrinting, "Printing"},
    {st::kProcessing, "Processing"},
    {st::kIoActive, "Busy"},
    {st::kBusy, "Busy"},
    {st::kWaiting, "Waiting"},
    {st::kInitializing, "Initializing"},
    {st::kWarmingUp, "Warming Up"},
    {st::kPowerSave, "Power Save"},
}};

// "Ready" has no row above; printer_status_text() returns it for a zero status. A text missing
// here, such as "Unknown" or "Paused", counts as not available.
const std::array<std::string_view, 10> PRINTER_AVAILABLE_STATUSES = {
    "Ready", "Printing", "Processing", "Warming Up", "Power Save",
    "Busy",  "Waiting",  "Manual Feed", "Initializing", "Ink/Toner Low",
};

std::string printer_status_text(uint64_t status, uint32_t attributes) {
    // The attribute wins over the flags, so a printer set to work offline shows as "Offline" even
    // with a zero status.
    if (attributes & platform::print::attribute::kWorkOffline) return "Offline";
    if (status == 0) return "Ready";
    for (const auto& row : PRINTER_STATUS_TEXTS)
        if (status & row.flag) return row.text;
    return "Unknown";
}

bool is_available_status(std::string_view status) {
    return std::find(PRINTER_AVAILABLE_STATUSES.begin(), PRINTER_AVAILABLE_STATUSES.end(), status) !=
           PRINTER_AVAILABLE_STATUSES.end();
}

std::optional<std::string> get_default_printer_name(platform::print::Spooler& spooler) {
    auto name = spooler.default_printer();
    // A failed query and an empty name both mean no default.
    if (!name) return std::nullopt;
    std::string text = utf8::lossy(*name);
    if (text.empty()) return std::nullopt;
    return text;
}

Result<std::vector<PrinterInfo>> enumerate_printers(platform::print::Spooler& spooler) {
    const auto default_name = get_default_printer_name(spooler);
    auto entries = spooler.enumerate();
    if (!entries)
        return err(platform::print::with_detail(
            "Failed to enumerate printers " + platform::print::code_text(entries.error()), entries.error()));
    std::vector<PrinterInfo> printers;
    printers.reserve(entries->size());
    for (const auto& e : *entries) {
        std::string name = utf8::lossy(e.name);
        if (name.empty()) continue;
        PrinterInfo info;
        info.driver_name = utf8::lossy(e.driver_name);
        info.port_name = utf8::lossy(e.port_name);
        info.location = utf8::lossy(e.location);
        info.comment = utf8::lossy(e.comment);
        info.status = printer_status_text(e.status, e.attributes);
        // Both names went through utf8::lossy, so they compare alike; without a default name no
        // printer is marked.
        info.is_default = default_name && name == *default_name;
        info.name = std::move(name);
        printers.push_back(std::move(info));
    }
    if (printers.size() > 1) sort_printers(printers);
    return printers;
}

// The root locale keeps the result independent of the user's language: "I" becomes "i" even on a
// Turkish system.
std::string unicode_lower(std::string_view text) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(out);
    return out;
}

namespace {

std::weak_ordering compare_keys(bool a_default, const std::string& a_key, bool b_default, const std::string& b_key) {
    if (a_default != b_default) return a_default ? std::weak_ordering::less : std::weak_ordering::greater;
    // std::string compares its bytes as unsigned char: UTF-8 byte order, a prefix first.
    const int c = a_key.compare(b_key);
    if (c < 0) return std::weak_ordering::less;
    if (c > 0) return std::weak_ordering::greater;
    return std::weak_ordering::equivalent;
}

}  // namespace

std::weak_ordering compare_printers(const PrinterInfo& a, const PrinterInfo& b) {
    // The names cannot matter once the default flags differ, so lower-casing them is skipped.
    if (a.is_default != b.is_default) return compare_keys(a.is_default, {}, b.is_default, {});
    return compare_keys(false, unicode_lower(a.name), false, unicode_lower(b.name));
}

// Lower-cases each name once instead of in every comparison, then sorts indices so that keys and
// printers stay paired. For "b", "A" and the default "C" the order becomes 2, 1, 0, giving C, A,
// b.
void sort_printers(std::vector<PrinterInfo>& printers) {
    std::vector<std::string> keys;
    keys.reserve(printers.size());
    for (const auto& p : printers) keys.push_back(unicode_lower(p.name));
    std::vector<size_t> order(printers.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
        return compare_keys(printers[i].is_default, keys[i], printers[j].is_default, keys[j]) < 0;
    });
    std::vector<PrinterInfo> sorted;
    sorted.reserve(printers.size());
    // Each index occurs once in order, so no printer is moved from twice.
    for (size_t i : order) sorted.push_back(std::move(printers[i]));
    printers = std::move(sorted);
}

}  // namespace korvale
