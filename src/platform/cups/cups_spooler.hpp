// The spooler on the CUPS scheduler (library korvale_platform_cups).
#pragma once

#include <memory>

#include "platform/print.hpp"

namespace korvale::platform::print {

// The CUPS scheduler. The client configuration applies (CUPS_SERVER,
// client.conf, lpoptions).
std::shared_ptr<Spooler> make_cups_spooler();

}  // namespace korvale::platform::print
