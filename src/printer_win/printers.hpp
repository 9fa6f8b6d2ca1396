// The printer list: enumeration through the spooler, status texts, the
// default printer and the display order.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/record.hpp"
#include "common/result.hpp"
#include "platform/print.hpp"

namespace korvale {

// One printer as listed to the front end.
struct PrinterInfo {
    std::string name;
    std::string status;
    bool is_default = false;
    std::string driver_name;
    std::string port_name;
    std::string location;
    std::string comment;
};

struct PrinterStatusText {
    uint64_t flag;
    const char* text;
};

// Searched in this order; the first row whose flag is set gives the text.
extern const std::array<PrinterStatusText, 24> PRINTER_STATUS_TEXTS;
// Status texts of a printer that can take a job now.
extern const std::array<std::string_view, 10> PRINTER_AVAILABLE_STATUSES;

std::string printer_status_text(uint64_t status, uint32_t attributes);
bool is_available_status(std::string_view status);

// The list in display order, or "Failed to enumerate printers (error N)".
Result<std::vector<PrinterInfo>> enumerate_printers(platform::print::Spooler& spooler);
std::optional<std::string> get_default_printer_name(platform::print::Spooler& spooler);

// Default first, then names in full Unicode lower case compared as UTF-8 bytes.
std::weak_ordering compare_printers(const PrinterInfo& a, const PrinterInfo& b);
// Stable: printers that compare equal keep their order.
void sort_printers(std::vector<PrinterInfo>& printers);

// Full Unicode lower-case mapping of UTF-8 text.
std::string unicode_lower(std::string_view text);

}  // namespace korvale

template <>
struct korvale::record::Traits<korvale::PrinterInfo> {
    static constexpr const char* name = "PrinterInfo";
    static constexpr auto fields = std::make_tuple(
        field("name", &PrinterInfo::name), field("status", &PrinterInfo::status),
        field("is_default", &PrinterInfo::is_default), field("driver_name", &PrinterInfo::driver_name),
        field("port_name", &PrinterInfo::port_name), field("location", &PrinterInfo::location),
        field("comment", &PrinterInfo::comment));
};
