#pragma once

#include <QDateTime>
#include <QString>

#include <cstdint>

// Percentage of the part APart in the total ATotal, 0 to 100. Totals above
// 16,384,000 are scaled down by 256 first so that 100 * part stays in 32 bits.
int percentOf(std::int64_t APart, std::int64_t ATotal);

// Local date and time as a day count since 1899-12-30 with the time as fraction.
double dateTimeValue(const QDateTime& ADateTime);

// Minutes and seconds of an elapsed day-count span, "nn:ss"; hours are dropped.
QString elapsedText(double AElapsedDays);
