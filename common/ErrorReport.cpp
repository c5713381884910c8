/*
 * Turns message line breaks into "\n" and prints error messages to a stream without raising.
 */
#include "ErrorReport.h"

QString displayText(const QString& AText) {
    QString text = AText;
    // "\r\n" is replaced first so that it becomes one "\n", not two.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

void writeErrorBox(const QString& AProgram, const QString& AText, std::FILE* AOut) noexcept {
    try {
        const QByteArray text = displayText(AText).toUtf8();
        if (AProgram.isEmpty()) {
            std::fprintf(AOut, "%s\n", text.constData());
        } else {
            std::fprintf(AOut, "%s: %s\n", AProgram.toUtf8().constData(), text.constData());
        }
        std::fflush(AOut);
    } catch (...) {
        // Out of memory for the text: nothing more can be said.
    }
}
