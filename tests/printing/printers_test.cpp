/*
 * Checks how spooler data becomes the printer list a user sees: status bits turned into text, that
 * text judged available or not, and the printers put in order. The first tests call these steps
 * directly with small values. The last one runs them together through enumerate_printers, fed by
 * an in-memory spooler whose entries, default name and failure the test sets between calls.
 */
#include <gtest/gtest.h>

#include "platform/print.hpp"
#include "printer_win/printers.hpp"

using namespace korvale;

// Several bits can be set at once, and the order of the table decides which text is shown. For
// example, 0x1 alone reads "Paused", but in 0x81 and 0x1001 another bit comes first. Bits without
// a row give "Unknown", not "Ready", which needs a status of 0.
TEST(PrinterStatus, FirstRowOfTheTableWins) {
    const struct {
        uint64_t status;
        uint32_t attributes;
        const char* text;
    } cases[] = {
        {0, 0, "Ready"},
        {0x400, 0x400, "Offline"},  // working offline whatever the status
        {0, 0x400, "Offline"},
        {0x300, 0, "Busy"},
        {0x81, 0, "Offline"},          // row 1 before row 14
        {0x20400, 0, "Ink/Toner Low"},  // row 16 before row 17
        {0x80000, 0, "Unknown"},
        {0x4000000, 0, "Unknown"},
        {0x2000000, 0, "Offline"},
        {0x1001, 0, "Not Available"},
        {0x1, 0, "Paused"},
        {0x20, 0, "Manual Feed"},
        {0x1000000, 0, "Power Save"},
        {0x8 | 0x10, 0, "Paper Jam"},
    };
    for (const auto& c : cases) EXPECT_EQ(printer_status_text(c.status, c.attributes), c.text) << std::hex << c.status;
}

// The match is exact and case-sensitive: "ready" and the empty string are refused. A status text
// that is reworded in the table must be reworded in this list as well.
TEST(PrinterStatus, AvailabilityList) {
    for (const char* s : {"Ready", "Printing", "Processing", "Warming Up", "Power Save", "Busy", "Waiting",
                          "Manual Feed", "Initializing", "Ink/Toner Low"})
        EXPECT_TRUE(is_available_status(s)) << s;
    for (const char* s : {"Offline", "Not Available", "Being Removed", "Error", "Paper Jam", "Out of Paper",
                          "Paper Problem", "Door Open", "Out of Ink/Toner", "Output Bin Full", "Out of Memory",
                          "Needs Attention", "Paused", "Unknown", "ready", ""})
        EXPECT_FALSE(is_available_status(s)) << s;
}

namespace {

// Folds the fields that matter for order into one string, so a whole list compares at once: a
// default printer "zeta" reads "zeta*", and "Office" tagged 2 reads "Office#2".
std::vector<std::string> names_of(const std::vector<PrinterInfo>& list) {
    std::vector<std::string> names;
    for (const auto& p : list) names.push_back(p.name + (p.is_default ? "*" : "") + (p.comment.empty() ? "" : "#" + p.comment));
    return names;
}

PrinterInfo printer(std::string name, bool is_default = false, std::string tag = "") {
    PrinterInfo p;
    p.name = std::move(name);
    p.is_default = is_default;
    p.comment = std::move(tag);
    return p;
}

}  // namespace

TEST(PrinterOrder, DefaultFirstThenUnicodeLowerCaseBytesStably) {
    std::vector<PrinterInfo> list = {printer("beta"), printer("Alpha"), printer("zeta", true)};
    sort_printers(list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"zeta*", "Alpha", "beta"}));

    // Equal once lower-cased: the spooler's order stays.
    list = {printer("office", false, "1"), printer("Office", false, "2"), printer("OFFICE", false, "3")};
    // The three names lower to the same "office", so the tags must stay 1, 2, 3. Breaking the tie
    // on the raw bytes would put "OFFICE" first.
    sort_printers(list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"office#1", "Office#2", "OFFICE#3"}));

    // Full Unicode mapping, not ASCII tolower: "Ä" lowers to "ä" (C3 A4),
    // which sorts after "z"; "Ω" lowers to "ω" (CF 89). A prefix comes first.
    list = {printer("Ωmega"), printer("Äpfel"), printer("zoo"), printer("Zo")};
    // Bytes must compare as unsigned: C3 is above 7A, the "z", but as a signed char it would be
    // negative and sort before it.
    sort_printers(list);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"Zo", "zoo", "Äpfel", "Ωmega"}));
    EXPECT_EQ(unicode_lower("İSTANBUL ẞ ΣΑΣ"), "i\xCC\x87stanbul \xC3\x9F \xCF\x83\xCE\xB1\xCF\x82");
}

TEST(PrinterOrder, CompareMatchesTheSort) {
    EXPECT_TRUE(compare_printers(printer("b", true), printer("a")) < 0);
    EXPECT_TRUE(compare_printers(printer("a"), printer("b", true)) > 0);
    // Names differing just in case compare as equal, so keeping the spooler's order is up to the
    // sort being stable.
    EXPECT_TRUE(compare_printers(printer("Office"), printer("office")) == 0);
    EXPECT_TRUE(compare_printers(printer("ab"), printer("abc")) < 0);
    EXPECT_TRUE(compare_printers(printer("Äb"), printer("zz")) > 0);
}

namespace {

// A spooler held in memory. Listing and the default name answer from its fields; opening a printer
// or creating a device context fails, so the tested functions have to manage without either.
class ListSpooler final : public platform::print::Spooler {
public:
    std::vector<platform::print::PrinterEntry> entries;
    std::optional<std::string> default_name;
    std::optional<platform::print::Error> failure;

    platform::print::Result<std::vector<platform::print::PrinterEntry>> enumerate() override {
        // A set failure wins over the entries, so the test can switch to the error path without
        // clearing the list.
        if (failure) return Err<platform::print::Error>{*failure};
        return entries;
    }
    std::optional<std::string> default_printer() override { return default_name; }
    platform::print::Result<std::unique_ptr<platform::print::Printer>> open_printer(const std::string&) override {
        return platform::print::fail(1801);
    }
    platform::print::Result<std::unique_ptr<platform::print::DeviceContext>> create_dc(
        const std::string&, const platform::print::DevMode*) override {
        return platform::print::fail(1801);
    }
    std::string preferences_url(const std::string&) override { return {}; }
};

}  // namespace

TEST(PrinterEnumeration, SkipsNamelessEntriesAndMarksTheDefaultExactly) {
    ListSpooler s;
    s.entries = {{"", 0, 0, "ghost", "", "", ""},
                 {"Lab", 0x1, 0, "Driver X", "usb://x", "", ""},
                 {"lab", 0, 0, "", "", "Room 2", "colour"},
                 {"Bad\xFFname", 0, 0, "", "", "", ""}};
    // Matches "lab" exactly, so "Lab" stays unmarked although the two are equal for sorting. The
    // default then leads, and "Bad" comes before "Lab".
    s.default_name = "lab";
    auto list = enumerate_printers(s);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].name, "lab");
    EXPECT_TRUE((*list)[0].is_default);
    EXPECT_EQ((*list)[0].location, "Room 2");
    // The byte FF cannot occur in UTF-8 and is replaced by U+FFFD (EF BF BD), which keeps the name
    // valid for the JSON encoding.
    EXPECT_EQ((*list)[1].name, "Bad\xEF\xBF\xBDname");
    EXPECT_EQ((*list)[2].name, "Lab");
    EXPECT_FALSE((*list)[2].is_default);
    EXPECT_EQ((*list)[2].status, "Paused");
    EXPECT_EQ((*list)[2].driver_name, "Driver X");
    // Compares the whole text, which fixes the field names and their order, and shows that empty
    // fields are written out rather than dropped.
    EXPECT_EQ(record::encode((*list)[2]).dump(),
              R"({"name":"Lab","status":"Paused","is_default":false,"driver_name":"Driver X","port_name":"usb://x","location":"","comment":""})");

    s.default_name = "";
    // An empty default name counts as having no default.
    EXPECT_EQ(get_default_printer_name(s), std::nullopt);
    s.failure = platform::print::Error{1722, "the print scheduler is not running", 0};
    auto failed = enumerate_printers(s);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed to enumerate printers (error 1722): the print scheduler is not running");
    // With no message text the colon is left out as well, so the error ends at the number.
    s.failure = platform::print::Error{5, "", 0};
    EXPECT_EQ(enumerate_printers(s).error(), "Failed to enumerate printers (error 5)");
}
