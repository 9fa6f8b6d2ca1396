// What a printer offers, read from its IPP attributes (a Get-Printer-Attributes
// answer). Pure: no connection, so the rules are tested on attribute sets
// built in memory.
#pragma once

#include <cups/ipp.h>

#include "platform/page/media.hpp"

namespace korvale::platform::print::cups {

// Resolution, papers (media-col-database, else media-supported with the
// largest supported margins), the default paper and orientation.
PrinterModel printer_model_of(ipp_t* attrs);

// printer-state, 3 (idle) when it is not given.
int printer_state_of(ipp_t* attrs);

}  // namespace korvale::platform::print::cups
