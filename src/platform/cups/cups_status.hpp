// How the scheduler's printer state maps onto spooler status bits, and other
// small translations that need no connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvale::platform::print::cups {

// printer-state (3 idle, 4 processing, 5 stopped), printer-state-reasons
// (comma-separated keywords, each possibly ending "-error", "-warning" or
// "-report") and printer-is-accepting-jobs, as status:: bits.
uint64_t status_bits(int printer_state, std::string_view reasons, bool accepting_jobs);

// The device URI without the user information of its authority
// ("ipp://user:secret@host/queue" -> "ipp://host/queue").
std::string without_user_info(std::string_view uri);

}  // namespace korvale::platform::print::cups
