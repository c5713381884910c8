#pragma once

#include <QDateTime>
#include <QString>

// Date and number texts as the user's regional settings (the process locale,
// LC_TIME) write them.
class TRegionalText final {
public:
    // Short date, one blank, long time; the date alone when the time of day is
    // exactly midnight (to the millisecond).
    static QString dateTimeText(const QDateTime& AValue);
    static QString shortDateText(const QDate& ADate);
    static QString longTimeText(const QTime& ATime);
};
