/*
 * Builds the texts the check-version window shows: durations, fixed-point numbers, the speed and
 * size lines, the tray balloon and a progress bar range scaled to fit an int. The decimal and time
 * separators are captured once, from the process locale or as given, and durationText and
 * fixedText are the pieces that speedText and sizeText join.
 */
#include "CheckVersionTexts.h"

#include <langinfo.h>

#include <limits>

namespace {

QString twoDigits(qint64 AValue) {
    // Values are padded to two places with zeros. Wider values keep all their digits.
    return QStringLiteral("%1").arg(AValue, 2, 10, QLatin1Char('0'));
}

// The first character of a strftime format that is neither a conversion nor a
// letter or digit: ':' in "%H:%M:%S", '.' in "%H.%M.%S".
QChar timeSeparatorOf(const QString& AFormat) {
    for (qsizetype i = 0; i < AFormat.size(); ++i) {
        const QChar c = AFormat.at(i);
        if (c == QLatin1Char('%')) {
            // The character after '%' is the conversion itself and is skipped. With a format such
            // as "%T", nothing qualifies and ':' is returned.
            ++i;
            continue;
        }
        if (!c.isLetterOrNumber() && !c.isSpace()) {
            return c;
        }
    }
    return QLatin1Char(':');
}

} // namespace

TRegionalSeparators TRegionalSeparators::fromProcessLocale() {
    TRegionalSeparators separators;
    // nl_langinfo answers for whatever locale the process has set. An empty radix leaves the
    // default '.' in place.
    const QString radix = QString::fromLocal8Bit(nl_langinfo(RADIXCHAR));
    if (!radix.isEmpty()) {
        separators.FDecimal = radix.at(0);
    }
    separators.FTime = timeSeparatorOf(QString::fromLocal8Bit(nl_langinfo(T_FMT)));
    return separators;
}

QString TCheckVersionTexts::durationText(qint64 ASeconds) const {
    // As a time of day: whole days drop out, so 25 hours show as 01.
    const qint64 seconds = ((ASeconds % 86400) + 86400) % 86400;
    const QString minutesAndSeconds =
        twoDigits(seconds / 60 % 60) + FSeparators.FTime + twoDigits(seconds % 60);
    // The test uses the unreduced input. So 3725 gives "01:02:05", 90000 gives "01:00:00", 86400
    // gives "00:00:00" rather than "00:00", and -1 gives "59:59".
    if (ASeconds < 3600) {
        return minutesAndSeconds;
    }
    return twoDigits(seconds / 3600) + FSeparators.FTime + minutesAndSeconds;
}

QString TCheckVersionTexts::fixedText(double AValue) const {
    // With 'f', QString::number always writes '.' and never groups digits, so only that one
    // character needs replacing. For example, 1.5 becomes "1.50", then "1,50" with a ','
    // separator.
    QString text = QString::number(AValue, 'f', 2);
    const qsizetype point = text.lastIndexOf(QLatin1Char('.'));
    if (point >= 0) {
        text[point] = FSeparators.FDecimal;
    }
    return text;
}

QString TCheckVersionTexts::speedText(qint64 AElapsedSeconds, qint64 AEstimatedSeconds,
                                      double AAvgSpeed) const {
    // The speed is converted from bytes per second to KB/s by dividing by 1024.
    return QStringLiteral("Decorrido: ") + durationText(AElapsedSeconds) +
           QStringLiteral(" Restante: ") + durationText(AEstimatedSeconds) + QStringLiteral(" (") +
           fixedText(AAvgSpeed / 1024.0) + QStringLiteral(" KB/s)");
}

QString TCheckVersionTexts::sizeText(qint64 ACurrent, qint64 ATotal) const {
    // Bytes become MB by dividing by 1048576, so 5242880 reads "5.00".
    return fixedText(static_cast<double>(ACurrent) / 1048576.0) + QStringLiteral(" MB (total: ") +
           fixedText(static_cast<double>(ATotal) / 1048576.0) + QStringLiteral(" MB)");
}

QString TCheckVersionTexts::balloonText(const QString& APackageName, const QString& ALatestVersion,
                                        bool AInstallerAvailable) {
    const QString word =
        AInstallerAvailable ? QStringLiteral(" instalação ") : QStringLiteral(" download ");
    return QStringLiteral("Tessaran ") + APackageName + QStringLiteral("\r\n") +
           QStringLiteral("Nova versão disponível para") + word + QStringLiteral("(") +
           ALatestVersion + QStringLiteral(")") + QStringLiteral("\r\n") +
           QStringLiteral("Clique com o botão direito para iniciar a atualização");
}

TProgressBarRange TCheckVersionTexts::progressBarRange(qint64 ATotal, qint64 ACurrent) {
    constexpr qint64 cLimit = std::numeric_limits<int>::max();
    int shift = 0;
    // Both counts are shifted by the same amount, so their ratio is kept. A total of 5000000000
    // needs a shift of 2 and becomes 1250000000. Negative counts never exceed the limit and leave
    // the loop at once.
    while ((ATotal >> shift) > cLimit || (ACurrent >> shift) > cLimit) {
        ++shift;
    }
    return {static_cast<int>(ATotal >> shift), static_cast<int>(ACurrent >> shift)};
}
