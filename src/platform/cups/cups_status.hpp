// How the scheduler's printer state maps onto spooler status bits, and other
// small translations that need no connection.
#pragma once

#include <cups/ipp.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/print.hpp"

namespace korvale::platform::print::cups {

// printer-state (3 idle, 4 processing, 5 stopped), printer-state-reasons
// (comma-separated keywords, each possibly ending "-error", "-warning" or
// "-report") and printer-is-accepting-jobs, as status:: bits.
uint64_t status_bits(int printer_state, std::string_view reasons, bool accepting_jobs);

// The device URI without the user information of its authority
// ("ipp://user:secret@host/queue" -> "ipp://host/queue").
std::string without_user_info(std::string_view uri);

// A job as a Get-Job-Attributes answer describes it.
struct JobState {
    int state = 0;                 // job-state (3 pending ... 9 completed)
    bool printer_stopped = false;  // "printer-stopped" among job-state-reasons
    std::string message;           // job-printer-state-message, else job-state-message
};

JobState job_state_of(ipp_t* attrs);

// A job the scheduler has already failed when its document was accepted.
struct JobRefusal {
    Error error;
    bool cancel = false;  // the job is still in the queue and has to go
};

// What the job's state, read once right after its document was accepted,
// refuses; nothing when the job is on its way (pending, held, processing,
// completed, or kept by a printer that was stopped when the job was made).
std::optional<JobRefusal> job_refusal(int job_id, const JobState& s, bool printer_was_stopped);

}  // namespace korvale::platform::print::cups
