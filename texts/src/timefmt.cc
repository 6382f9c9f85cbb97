/*
 * Turns time stamps into text and user input back into milliseconds since 1970. The writers fill a
 * caller's buffer and return the end of the text without a terminating zero, so calls can be
 * chained; TimeTexts keeps the last two seconds it formatted and adds the milliseconds afresh.
 * ParseTimePoint tries its accepted forms one after another with a Scanner, then converts through
 * LocalToMs or UtcToMs. Both the local and the UTC text written here can be parsed again.
 */
#include "tracetext/timefmt.h"

#include <charconv>
#include <cstring>
#include <ctime>

#include "platform/clock.h"

namespace tracetext {
namespace {

// Days since 1970-01-01 to a civil date (proleptic Gregorian), exact for
// every 32-bit time stamp and free of the C library's locks.
void CivilFromDays(int64_t z, int& year, unsigned& month, unsigned& day) {
    // Moves day 0 to 1 March of year 0, so that a leap day is the last day of its year. For
    // 1970-01-01, z becomes 719468, era 4, doe 135080, yoe 369, doy 306 and mp 10, which gives day
    // 1, month 1 and year 1970.
    z += 719468;
    // An era is 400 years or 146097 days. The subtraction makes the division round down for
    // negative z: -1 gives era -1, not 0, which keeps doe in 0 to 146096.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; each run of five months from there has 153 days.
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, hence the extra 1.
    year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// The inverse of CivilFromDays, with the same March-based year. The month must be 1 to 12, which
// UtcToMs checks first.
int64_t DaysFromCivil(int year, unsigned month, unsigned day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Four-digit years as %.4d writes them (a minus sign and more digits are
// possible only for years no 32-bit time stamp reaches).
char* WriteYear(char* p, int year) {
    if (year < 0) {
        *p++ = '-';
        return WritePadded(p, static_cast<uint32_t>(-year), 4);
    }
    return WritePadded(p, static_cast<uint32_t>(year), 4);
}

}  // namespace

// The caller must provide 24 characters of room; the longest 64-bit number takes 20.
char* WriteUnsigned(char* p, uint64_t v) { return std::to_chars(p, p + 24, v).ptr; }

char* WriteSigned(char* p, int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

// Pads with zeros on the left but never cuts: 7 with 3 digits gives "007", 1234 gives "1234".
char* WritePadded(char* p, uint32_t v, int digits) {
    char tmp[16];
    char* e = std::to_chars(tmp, tmp + sizeof tmp, v).ptr;
    for (int n = static_cast<int>(e - tmp); n < digits; ++n) *p++ = '0';
    std::memcpy(p, tmp, static_cast<std::size_t>(e - tmp));
    return p + (e - tmp);
}

char* TimeTexts::Local(char* p, int32_t seconds, uint16_t millis) {
    // Looks among the two seconds formatted last, newest first. Time stamps that alternate between
    // two neighbouring seconds thus stay in the cache. A miss changes the entries, so threads must
    // not share one object without locking.
    Entry* e = m_local[0].second == seconds ? &m_local[0] : (m_local[1].second == seconds ? &m_local[1] : nullptr);
    if (!e) {
        m_local[1] = m_local[0];
        e = &m_local[0];
        std::tm tm{};
        platform::LocalTime(seconds, tm);
        char* q = e->text;
        q = WritePadded(q, static_cast<uint32_t>(tm.tm_mon + 1), 2);
        *q++ = '/';
        q = WritePadded(q, static_cast<uint32_t>(tm.tm_mday), 2);
        *q++ = '/';
        q = WriteYear(q, tm.tm_year + 1900);
        *q++ = ' ';
        q = WritePadded(q, static_cast<uint32_t>(tm.tm_hour), 2);
        *q++ = ':';
        q = WritePadded(q, static_cast<uint32_t>(tm.tm_min), 2);
        *q++ = ':';
        // The text is now exactly 19 characters, the length copied below; this relies on a
        // four-digit year.
        WritePadded(q, static_cast<uint32_t>(tm.tm_sec), 2);
        e->second = seconds;
    }
    std::memcpy(p, e->text, 19);
    p += 19;
    *p++ = '.';
    return WritePadded(p, millis, 3);
}

char* TimeTexts::IsoUtc(char* p, int32_t seconds, uint16_t millis) {
    Entry* e = m_utc[0].second == seconds ? &m_utc[0] : (m_utc[1].second == seconds ? &m_utc[1] : nullptr);
    if (!e) {
        m_utc[1] = m_utc[0];
        e = &m_utc[0];
        int64_t days = seconds / 86400, rem = seconds % 86400;
        // Division truncates towards zero, so times before 1970 need a borrow: -1 becomes day -1
        // and second 86399, 23:59:59 on 1969-12-31.
        if (rem < 0) {
            rem += 86400;
            --days;
        }
        int year;
        unsigned month, day;
        CivilFromDays(days, year, month, day);
        char* q = e->text;
        q = WriteYear(q, year);
        *q++ = '-';
        q = WritePadded(q, month, 2);
        *q++ = '-';
        q = WritePadded(q, day, 2);
        *q++ = 'T';
        q = WritePadded(q, static_cast<uint32_t>(rem / 3600), 2);
        *q++ = ':';
        q = WritePadded(q, static_cast<uint32_t>(rem / 60 % 60), 2);
        *q++ = ':';
        WritePadded(q, static_cast<uint32_t>(rem % 60), 2);
        e->second = seconds;
    }
    std::memcpy(p, e->text, 19);
    p += 19;
    *p++ = '.';
    p = WritePadded(p, millis, 3);
    *p++ = 'Z';
    return p;
}

char* TimeTexts::Raw(char* p, int32_t seconds, uint16_t millis) {
    p = WriteSigned(p, seconds);
    *p++ = '.';
    return WritePadded(p, millis, 3);
}

// ---- Parsing -------------------------------------------------------------

namespace {

// A cursor over the text. A failed step may leave the position advanced and the output changed, so
// another form has to be tried with a new Scanner.
class Scanner {
public:
    explicit Scanner(std::string_view s) : m_s(s) {}
    bool done() const { return m_i == m_s.size(); }
    bool Peek(char c) const { return m_i < m_s.size() && m_s[m_i] == c; }
    bool Take(char c) {
        if (!Peek(c)) return false;
        ++m_i;
        return true;
    }
    // Exactly `n` digits.
    bool Digits(int n, int& out) {
        if (m_s.size() - m_i < static_cast<std::size_t>(n)) return false;
        out = 0;
        for (int k = 0; k < n; ++k) {
            char c = m_s[m_i + k];
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        m_i += n;
        return true;
    }
    // One to `max` digits.
    bool Number(int max, int64_t& out, int& count) {
        out = 0;
        count = 0;
        // Digits beyond max stay unread and make a later done() fail. The callers' limits, 12 at
        // most, keep out far from overflow.
        while (m_i < m_s.size() && m_s[m_i] >= '0' && m_s[m_i] <= '9' && count < max) {
            out = out * 10 + (m_s[m_i++] - '0');
            ++count;
        }
        return count > 0;
    }
    // ".mmm" with one to three digits, scaled to milliseconds.
    bool Millis(int& ms) {
        ms = 0;
        if (!Take('.')) return true;
        int64_t v;
        int n;
        if (!Number(3, v, n)) return false;
        // Missing digits count as zeros on the right: ".5" is 500 and ".05" is 50.
        for (; n < 3; ++n) v *= 10;
        ms = static_cast<int>(v);
        return true;
    }

private:
    std::string_view m_s;
    std::size_t m_i = 0;
};

// Second 60 is let through for leap seconds. Negative values need no test, as the Scanner reads
// digits only.
bool ValidClock(int h, int m, int s) { return h <= 23 && m <= 59 && s <= 60; }

// Local calendar time to milliseconds since 1970; the C library decides
// daylight saving time for the date.
bool LocalToMs(int year, int month, int day, int h, int m, int s, int ms, int64_t& out) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || !ValidClock(h, m, s)) return false;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = s;
    tm.tm_isdst = -1;
    const time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1) && !(tm.tm_year == 69 && tm.tm_mon == 11 && tm.tm_mday == 31)) return false;
    out = int64_t(t) * 1000 + ms;
    return true;
}

bool UtcToMs(int year, int month, int day, int h, int m, int s, int ms, int64_t& out) {
    if (month < 1 || month > 12 || day < 1 || day > 31 || !ValidClock(h, m, s)) return false;
    // The day count is 64 bits wide, which keeps the whole sum from overflowing: 1970-01-02
    // 00:00:01.500 gives 86401 * 1000 + 500 = 86401500.
    out = (DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + h * 3600 + m * 60 +
           s) * 1000 + ms;
    return true;
}

// "HH:MM[:SS[.mmm]]"
bool ClockPart(Scanner& sc, int& h, int& m, int& s, int& ms) {
    // Checks the form only; "25:00" passes here and is refused by ValidClock. Text after the time
    // is left for the caller to judge.
    s = ms = 0;
    if (!sc.Digits(2, h) || !sc.Take(':') || !sc.Digits(2, m)) return false;
    if (sc.Take(':')) {
        if (!sc.Digits(2, s) || !sc.Millis(ms)) return false;
    }
    return true;
}

}  // namespace

// Returns false and leaves outMs untouched when no form fits. nowMs is the base for durations and
// supplies the date for a bare clock time.
bool ParseTimePoint(std::string_view text, int64_t nowMs, int64_t& outMs) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty()) return false;

    if (text.front() == '@') {
        Scanner sc(text.substr(1));
        int64_t sec;
        int n, ms;
        if (!sc.Number(12, sec, n) || !sc.Millis(ms) || !sc.done()) return false;
        outMs = sec * 1000 + ms;
        return true;
    }

    // A duration before now.
    {
        std::string_view d = text;
        if (d.front() == '-') d.remove_prefix(1);
        const char unit = d.empty() ? 0 : d.back();
        // "15m" and "-15m" both mean 15 * 60000 = 900000 ms before now. Nine digits of days still
        // fit 64 bits.
        const int64_t scale = unit == 's' ? 1000 : unit == 'm' ? 60000 : unit == 'h' ? 3600000 : unit == 'd' ? 86400000 : 0;
        if (scale && d.size() > 1) {
            Scanner sc(d.substr(0, d.size() - 1));
            int64_t v;
            int n;
            if (sc.Number(9, v, n) && sc.done()) {
                outMs = nowMs - v * scale;
                return true;
            }
        }
    }

    Scanner sc(text);
    int a, b, c, h, m, s, ms;
    // YYYY-MM-DD ...
    if (sc.Digits(4, a) && sc.Take('-')) {
        if (!sc.Digits(2, b) || !sc.Take('-') || !sc.Digits(2, c)) return false;
        if (sc.done()) return LocalToMs(a, b, c, 0, 0, 0, 0, outMs);
        if (!sc.Take('T') && !sc.Take(' ')) return false;
        if (!ClockPart(sc, h, m, s, ms)) return false;
        const bool utc = sc.Take('Z');
        if (!sc.done()) return false;
        return utc ? UtcToMs(a, b, c, h, m, s, ms, outMs) : LocalToMs(a, b, c, h, m, s, ms, outMs);
    }
    // MM/DD/YYYY HH:MM:SS[.mmm]
    sc = Scanner(text);
    // The month comes first: 03/04/2024 is 4 March. Unlike the form above, this one needs a time.
    if (sc.Digits(2, a) && sc.Take('/')) {
        if (!sc.Digits(2, b) || !sc.Take('/') || !sc.Digits(4, c) || !sc.Take(' ')) return false;
        if (!ClockPart(sc, h, m, s, ms) || !sc.done()) return false;
        return LocalToMs(c, a, b, h, m, s, ms, outMs);
    }
    // HH:MM[:SS[.mmm]] today
    sc = Scanner(text);
    // The result may lie after now: "23:00" entered at 10:00 is this evening.
    if (ClockPart(sc, h, m, s, ms) && sc.done()) {
        std::tm today{};
        platform::LocalTime(nowMs / 1000, today);
        return LocalToMs(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday, h, m, s, ms, outMs);
    }
    return false;
}

}  // namespace tracetext
