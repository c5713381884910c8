/*
 * Formats dates and times with the C library's locale patterns: nl_langinfo supplies the LC_TIME
 * pattern, and strftime fills it from a std::tm built out of the Qt values.
 */
#include "RegionalText.h"

#include <langinfo.h>

#include <ctime>

namespace {

QString formatWith(const char* AFormat, const std::tm& AValue) {
    char buffer[256];
    // strftime returns 0 when the text does not fit in 256 bytes, which gives an empty string.
    const std::size_t size = std::strftime(buffer, sizeof buffer, AFormat, &AValue);
    return QString::fromLocal8Bit(buffer, static_cast<qsizetype>(size));
}

std::tm toTm(const QDate& ADate, const QTime& ATime) {
    std::tm value{};
    value.tm_year = ADate.year() - 1900;
    value.tm_mon = ADate.month() - 1;
    value.tm_mday = ADate.day();
    // Qt counts Monday as 1 through Sunday as 7, while tm_wday wants Sunday as 0, so % 7 turns
    // Sunday's 7 into 0.
    value.tm_wday = ADate.dayOfWeek() % 7;
    value.tm_yday = ADate.dayOfYear() - 1;
    value.tm_hour = ATime.hour();
    value.tm_min = ATime.minute();
    value.tm_sec = ATime.second();
    value.tm_isdst = -1;
    return value;
}

} // namespace

QString TRegionalText::shortDateText(const QDate& ADate) {
    return formatWith(nl_langinfo(D_FMT), toTm(ADate, QTime(0, 0)));
}

QString TRegionalText::longTimeText(const QTime& ATime) {
    // The fixed date only fills the tm's date fields; the time pattern reads the hour, minute and
    // second.
    return formatWith(nl_langinfo(T_FMT), toTm(QDate(2000, 1, 1), ATime));
}

QString TRegionalText::dateTimeText(const QDateTime& AValue) {
    const QDate date = AValue.date();
    const QTime time = AValue.time();
    if (time == QTime(0, 0)) {
        return shortDateText(date);
    }
    return shortDateText(date) + QLatin1Char(' ') + longTimeText(time);
}
