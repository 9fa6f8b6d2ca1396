/*
 * Answers whether a printer can take a job and what its resolution is; the first goes by the
 * status text in the enumerated list, the second by a device context made for the query.
 */
#include "printing_cross_platform/printer_queries.hpp"

#include "common/white_space.hpp"

namespace korvale {

namespace pp = platform::print;

Result<bool> is_printer_available(pp::Spooler& spooler, const std::string& printer_name) {
    auto printers = enumerate_printers(spooler);
    if (!printers) return err(std::move(printers).error());
    for (const auto& p : *printers)
        if (p.name == printer_name) return is_available_status(p.status);
    // An unlisted printer is an answer of false, not an error.
    return false;
}

Result<PrinterDpi> query_printer_dpi(pp::Spooler& spooler, const std::string& printer_name) {
    const std::string name(trim_white_space(printer_name));
    if (name.empty()) return err("Printer name is required");
    auto dc = spooler.create_dc(name, nullptr);
    if (!dc)
        return err(pp::with_detail(
            "Failed to create printer device context " + pp::code_text(dc.error()), dc.error()));
    PrinterDpi dpi{(*dc)->caps(pp::Cap::LogPixelsX), (*dc)->caps(pp::Cap::LogPixelsY)};
    // Releases the device context before the values are checked; dpi holds copies.
    dc->reset();
    if (dpi.dpi_x <= 0 || dpi.dpi_y <= 0) return err("Failed to get printer DPI");
    return dpi;
}

}  // namespace korvale
