// Bodies of the printer query commands. Each asks the spooler afresh.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "platform/print.hpp"
#include "printer_win/printers.hpp"

namespace korvale {

// A printer's resolution in dots per inch; answered as [dpi_x, dpi_y].
struct PrinterDpi {
    int32_t dpi_x = 0;
    int32_t dpi_y = 0;
};

// The first listed printer named exactly `printer_name` can take a job now.
Result<bool> is_printer_available(platform::print::Spooler& spooler, const std::string& printer_name);

// The resolution of the printer's default settings. The name is trimmed.
Result<PrinterDpi> query_printer_dpi(platform::print::Spooler& spooler, const std::string& printer_name);

}  // namespace korvale
