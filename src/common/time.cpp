/*
 * Converts between nanosecond instants and RFC 3339 text. Both writers share one formatter and
 * differ only in the zone suffix, while the parser checks the fixed-position fields first, then
 * the fraction and the offset, and only then builds the instant. Rewriting a stored time is a
 * parse followed by a format, so an offset in the text ends up folded into UTC.
 */
#include "common/time.hpp"

#include <cstdio>

namespace korvale::time {
namespace {

using namespace std::chrono;

std::string format(Instant t, const char* zone) {
    // floor rounds down even before 1970, so the time of day is never negative: one nanosecond
    // before the epoch gives 1969-12-31 and 23:59:59.999999999.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const auto since_midnight = t - day;
    const auto secs = duration_cast<seconds>(since_midnight);
    const auto nanos = static_cast<int64_t>((since_midnight - secs).count());
    const hh_mm_ss<seconds> hms{secs};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", int(ymd.year()), unsigned(ymd.month()),
                  unsigned(ymd.day()), int(hms.hours().count()), int(hms.minutes().count()),
                  int(hms.seconds().count()));
    std::string out = buf;
    if (nanos != 0) {
        char frac[32];
        // Tries the shortest form first: 500000000 gives ".500", 1500000 gives ".001500" and 1
        // gives ".000000001".
        if (nanos % 1000000 == 0)
            std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1000000));
        else if (nanos % 1000 == 0)
            std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1000));
        else
            std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
        out += frac;
    }
    out += zone;
    return out;
}

// On failure `value` may be left untouched or partly filled, so it counts only when the answer is
// true.
bool digits(std::string_view s, size_t pos, size_t count, int& value) {
    if (pos + count > s.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Instant now() { return time_point_cast<Nanoseconds>(system_clock::now()); }

std::string to_stored(Instant t) { return format(t, "+00:00"); }
std::string to_answer(Instant t) { return format(t, "Z"); }

std::optional<Instant> parse_rfc3339(std::string_view s) {
    int y, mo, d, h, mi, sec;
    // The length test must come before the direct indexing that follows; 20 is the shortest full
    // form, as in "2024-05-01T10:20:30Z".
    if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d))
        return std::nullopt;
    if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return std::nullopt;
    if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec))
        return std::nullopt;
    size_t pos = 19;
    int64_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        int64_t scale = 100000000;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            // Each digit is worth a tenth of the one before, so ".5" adds 5 * 100000000. After
            // nine digits the scale is 0, and further digits are accepted but dropped.
            if (scale > 0) nanos += (s[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    if (pos >= s.size()) return std::nullopt;
    int offset_minutes = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om))
            return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset_minutes = (oh * 60 + om) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    if (mo < 1 || mo > 12 || h > 23 || mi > 59 || sec > 60) return std::nullopt;
    const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    if (!ymd.ok()) return std::nullopt;
    // For example, 23:59:60.5 becomes 23:59:59 plus 1.5 seconds, which is 00:00:00.5 on the next
    // day.
    if (sec == 60) sec = 59, nanos += 1000000000;  // leap second folds into the next
    // The offset is subtracted to reach UTC: 10:00+02:00 has an offset of 120 minutes and becomes
    // 08:00.
    Instant t = Instant{sys_days{ymd}} + hours{h} + minutes{mi} + seconds{sec} + nanoseconds{nanos} -
                minutes{offset_minutes};
    return t;
}

std::string stored_to_answer(std::string_view stored) {
    if (auto t = parse_rfc3339(stored)) return to_answer(*t);
    return to_answer(now());
}

// duration_cast truncates toward zero, so 1500000 nanoseconds before the epoch answers -1, not -2.
int64_t to_unix_millis(Instant t) { return duration_cast<milliseconds>(t.time_since_epoch()).count(); }

}  // namespace korvale::time
