#pragma once

#include <QChar>
#include <QString>
#include <QtGlobal>

// The separators of the user's regional settings that the window's texts use.
struct TRegionalSeparators final {
    QChar FDecimal = QLatin1Char('.');
    QChar FTime = QLatin1Char(':');

    // The process locale's: LC_NUMERIC's decimal point, the separator of LC_TIME's time format.
    static TRegionalSeparators fromProcessLocale();
};

// A progress bar's range and position for byte counts that may not fit its int.
struct TProgressBarRange final {
    int FMaximum = 0;
    int FPosition = 0;
};

// What the check-version window writes: progress, speed and the tray balloon.
class TCheckVersionTexts final {
public:
    explicit TCheckVersionTexts(TRegionalSeparators ASeparators = {})
        : FSeparators(ASeparators) {}

    // T(s): mm:ss below an hour, hh:mm:ss from an hour on, hours of the day.
    QString durationText(qint64 ASeconds) const;
    // "%f": two decimals, the regional decimal separator, no thousands separator.
    QString fixedText(double AValue) const;
    // "Decorrido: T Restante: T (f KB/s)".
    QString speedText(qint64 AElapsedSeconds, qint64 AEstimatedSeconds, double AAvgSpeed) const;
    // "f MB (total: f MB)".
    QString sizeText(qint64 ACurrent, qint64 ATotal) const;

    // The three lines of the balloon, broken by CR LF.
    static QString balloonText(const QString& APackageName, const QString& ALatestVersion,
                               bool AInstallerAvailable);
    // Counts beyond the bar's range are scaled down alike.
    static TProgressBarRange progressBarRange(qint64 ATotal, qint64 ACurrent);

private:
    TRegionalSeparators FSeparators;
};
