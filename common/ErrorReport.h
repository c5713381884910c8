#pragma once

#include <QString>

#include <cstdio>
#include <exception>

// Message texts break lines with a lone carriage return; screens and terminals
// break them at "\n".
QString displayText(const QString& AText);

// The standard error box without a display: "AProgram: text" on AOut, one
// message per call. Never raises.
void writeErrorBox(const QString& AProgram, const QString& AText,
                   std::FILE* AOut = stderr) noexcept;

// Runs AAction for a path that has nowhere left to report to (a log write in a
// catch block, a destructor): an error it raises goes to standard error instead
// of leaving.
template <class TAction>
void quietly(TAction&& AAction) noexcept {
    try {
        AAction();
    } catch (const std::exception& AError) {
        writeErrorBox(QString(), QString::fromUtf8(AError.what()));
    } catch (...) {
        writeErrorBox(QString(), QStringLiteral("erro desconhecido"));
    }
}
