/*
 * Turns byte counts into whole percentages, local times into fractional day counts, and such day
 * spans into minute:second text.
 */
#include "Progress.h"

#include <cmath>

int percentOf(std::int64_t APart, std::int64_t ATotal) {
    // Example: total 20,000,000 scales to 78,125 and part 10,000,000 to 39,063, giving 100 * 39063
    // / 78125 = 50.
    if (ATotal > 16384000) {
        APart = (APart + 128) / 256;
        ATotal = (ATotal + 128) / 256;
    }
    if (ATotal <= 0) {
        return 0;
    }
    if (APart < ATotal) {
        return static_cast<int>(100 * APart / ATotal);
    }
    return 100;
}

double dateTimeValue(const QDateTime& ADateTime) {
    static const QDate epoch(1899, 12, 30);
    const QDateTime local = ADateTime.toLocalTime();
    const double days = static_cast<double>(epoch.daysTo(local.date()));
    return days + local.time().msecsSinceStartOfDay() / 86400000.0;
}

QString elapsedText(double AElapsedDays) {
    // The sign is dropped. Example: 0.05 days is 4,320,000 ms, or 4,320 s, shown as "12:00".
    const std::int64_t msecs = std::llround(std::fabs(AElapsedDays) * 86400000.0);
    const std::int64_t seconds = msecs / 1000;
    return QStringLiteral("%1:%2")
        .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
