// RFC 3339 time stamps in UTC. Fractions carry 3, 6 or 9 digits, the fewest that
// hold the value exactly, and none when the sub-second part is zero.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace korvale::time {

// Nanoseconds counted in 128 bits: signed 64 bits reach only 1677..2262, and every
// RFC 3339 time (years 0000 to 9999, with any offset) must keep its instant.
__extension__ typedef __int128 WideCount;
using Nanoseconds = std::chrono::duration<WideCount, std::nano>;
using Instant = std::chrono::time_point<std::chrono::system_clock, Nanoseconds>;

Instant now();
// "2024-05-01T10:20:30.5+00:00", as stored.
std::string to_stored(Instant t);
// "2024-05-01T10:20:30.5Z", as answered.
std::string to_answer(Instant t);
std::optional<Instant> parse_rfc3339(std::string_view text);
// A stored time as answered: parsed and written with "Z", or the current time
// when the text is not RFC 3339.
std::string stored_to_answer(std::string_view stored);
int64_t to_unix_millis(Instant t);

}  // namespace korvale::time
