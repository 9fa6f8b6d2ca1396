#include <gtest/gtest.h>

#include "platform/cups/cups_status.hpp"
#include "platform/print.hpp"
#include "printer_win/printers.hpp"

using namespace korvale;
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
