#pragma once

#include <QDateTime>

#include <string>

// "Sun, 11 Mar 1984 00:00:00 GMT" for a time in UTC; English names whatever the locale.
std::string formatHttpDate(const QDateTime& AUtc);
// A local wall-clock time in GMT, taken at AUtcOffsetSeconds east of UTC.
std::string formatHttpDateFromLocal(const QDateTime& ALocal, int AUtcOffsetSeconds);
