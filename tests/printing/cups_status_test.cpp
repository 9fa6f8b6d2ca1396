#include <gtest/gtest.h>

#include <memory>

#include "platform/cups/cups_status.hpp"
#include "platform/print.hpp"
#include "printer_win/printers.hpp"

using namespace korvale;
using korvale::platform::print::cups::job_refusal;
using korvale::platform::print::cups::job_state_of;
using korvale::platform::print::cups::JobState;
using korvale::platform::print::cups::status_bits;
using korvale::platform::print::cups::without_user_info;

TEST(CupsStatus, StateReasonsAndAcceptingGiveTheStatusText) {
    const struct {
        int state;
        const char* reasons;
        bool accepting;
        const char* text;
        bool available;
    } cases[] = {
        {3, "none", true, "Ready", true},
        {3, "", true, "Ready", true},
        {4, "none", true, "Printing", true},
        {5, "paused", true, "Paused", false},
        {3, "none", false, "Not Available", false},
        {3, "offline-report", true, "Offline", false},
        {4, "media-jam-error", true, "Paper Jam", false},
        {3, "media-empty-error,toner-low-warning", true, "Out of Paper", false},
        {3, "media-needed", true, "Out of Paper", false},
        {3, "cover-open-error", true, "Door Open", false},
        {3, "marker-supply-empty-error", true, "Out of Ink/Toner", false},
        {3, "toner-low-report", true, "Ink/Toner Low", true},
        {4, "marker-supply-low-warning", true, "Ink/Toner Low", true},
        {3, "cups-missing-filter-warning", true, "Error", false},
        {3, "other-warning, com.vendor-thing", true, "Ready", true},
        {3, "media-low-report", true, "Ready", true},
        {3, "tonerlow", true, "Ready", true},  // no prefix matching
        // Reasons of error severity that have no status of their own are errors.
        {3, "other-error", true, "Error", false},
        {4, "fuser-over-temp-error", true, "Error", false},
        {3, "none, marker-waste-full-error", true, "Error", false},
        {3, "marker-waste-full-warning", true, "Ready", true},
        {4, "media-jam-error, other-error", true, "Error", false},  // Error comes before Paper Jam
    };
    for (const auto& c : cases) {
        const std::string text = printer_status_text(status_bits(c.state, c.reasons, c.accepting), 0);
        EXPECT_EQ(text, c.text) << c.state << " " << c.reasons;
        EXPECT_EQ(is_available_status(text), c.available) << c.reasons;
    }
}

TEST(CupsStatus, DeviceUriLosesItsUserInformation) {
    const std::pair<const char*, const char*> cases[] = {
        {"ipp://user:secret@host:631/printers/x", "ipp://host:631/printers/x"},
        {"smb://DOMAIN;me:p%40ss@server/queue", "smb://server/queue"},
        {"socket://10.0.0.5:9100", "socket://10.0.0.5:9100"},
        {"cups-pdf:/", "cups-pdf:/"},
        {"usb://Maker/Model?serial=1@2", "usb://Maker/Model?serial=1@2"},  // "@" after the authority stays
        {"ipps://a@b@host", "ipps://host"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(without_user_info(in), out) << in;
}

TEST(CupsStatus, AJobsStateIsReadFromItsAttributes) {
    std::unique_ptr<ipp_t, decltype(&ippDelete)> job(ippNew(), ippDelete);
    ippAddInteger(job.get(), IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", IPP_JSTATE_PENDING);
    static const char* const reasons[] = {"job-incoming", "printer-stopped"};
    ippAddStrings(job.get(), IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons", 2, nullptr, reasons);
    ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr, "Spooling job");
    ippAddString(job.get(), IPP_TAG_JOB, IPP_TAG_TEXT, "job-printer-state-message", nullptr, "Paper \xff jam");
    const JobState s = job_state_of(job.get());
    EXPECT_EQ(s.state, IPP_JSTATE_PENDING);
    EXPECT_TRUE(s.printer_stopped);
    EXPECT_EQ(s.message, "Paper \xEF\xBF\xBD jam");  // the printer's own words first, made valid UTF-8

    std::unique_ptr<ipp_t, decltype(&ippDelete)> bare(ippNew(), ippDelete);
    const JobState none = job_state_of(bare.get());
    EXPECT_EQ(none.state, 0);
    EXPECT_FALSE(none.printer_stopped);
    EXPECT_EQ(none.message, "");
}

TEST(CupsStatus, OnlyAJobTheSchedulerHasAlreadyFailedIsRefused) {
    using korvale::platform::print::code::kGenFailure;
    using korvale::platform::print::code::kPrintCancelled;
    const struct {
        int state;
        bool printer_stopped;
        bool printer_was_stopped;
        bool refused;
        uint32_t code;
        const char* detail;
        bool cancel;
    } cases[] = {
        {IPP_JSTATE_PENDING, false, false, false, 0, "", false},
        {IPP_JSTATE_HELD, false, false, false, 0, "", false},
        {IPP_JSTATE_PROCESSING, false, false, false, 0, "", false},
        {IPP_JSTATE_COMPLETED, false, false, false, 0, "", false},
        {0, false, false, false, 0, "", false},  // no state given
        // A paused printer keeps the job until it is resumed.
        {IPP_JSTATE_PENDING, true, true, false, 0, "", false},
        {IPP_JSTATE_PENDING, true, false, true, kGenFailure, "print job 7 stopped the printer: why", true},
        {IPP_JSTATE_STOPPED, false, false, true, kGenFailure, "print job 7 stopped on the printer: why", true},
        {IPP_JSTATE_CANCELED, false, true, true, kPrintCancelled, "print job 7 was cancelled: why", false},
        {IPP_JSTATE_ABORTED, false, false, true, kGenFailure, "print job 7 was aborted by the printer: why", false},
    };
    for (const auto& c : cases) {
        const auto r = job_refusal(7, JobState{c.state, c.printer_stopped, "why"}, c.printer_was_stopped);
        ASSERT_EQ(r.has_value(), c.refused) << c.state << " " << c.printer_stopped << " " << c.printer_was_stopped;
        if (!r) continue;
        EXPECT_EQ(r->error.code, c.code) << c.state;
        EXPECT_EQ(r->error.detail, c.detail);
        EXPECT_EQ(r->cancel, c.cancel) << c.state;
    }
    // Without a message the detail ends at the state.
    EXPECT_EQ(job_refusal(3, JobState{IPP_JSTATE_ABORTED, false, ""}, false)->error.detail,
              "print job 3 was aborted by the printer");
}
