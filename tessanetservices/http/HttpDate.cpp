/*
 * Formats times as HTTP dates with fixed English day and month names through snprintf, so the
 * locale never changes them.
 */
#include "HttpDate.h"

#include <array>
#include <cstdio>

std::string formatHttpDate(const QDateTime& AUtc) {
    static constexpr std::array<const char*, 7> days{"Mon", "Tue", "Wed", "Thu",
                                                     "Fri", "Sat", "Sun"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = AUtc.date();
    const QTime time = AUtc.time();
    char text[40];
    // Qt numbers days 1 (Monday) to 7 (Sunday) and months 1 to 12, hence the minus one on each
    // index.
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                  days[static_cast<std::size_t>(date.dayOfWeek() - 1)], date.day(),
                  months[static_cast<std::size_t>(date.month() - 1)], date.year(), time.hour(),
                  time.minute(), time.second());
    return text;
}

std::string formatHttpDateFromLocal(const QDateTime& ALocal, int AUtcOffsetSeconds) {
    // The wall-clock time is read as UTC, then the offset is taken off: 12:00 at -10800 (three
    // hours west) becomes 15:00 GMT.
    const QDateTime wallClock(ALocal.date(), ALocal.time(), Qt::UTC);
    return formatHttpDate(wallClock.addSecs(-AUtcOffsetSeconds));
}
