#pragma once

#include <QString>

#include <ostream>

// Test failures show texts as text, carriage returns as "\r".
inline void PrintTo(const QString& AText, std::ostream* AOut) {
    *AOut << '"' << QString(AText).replace(QLatin1Char('\r'), QLatin1String("\\r")).toStdString()
          << '"';
}
