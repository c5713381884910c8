#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

// The result of splitString: FCount items of FItems are in use.
struct TParsedString final {
    QStringList FItems;
    int FCount = 0;
};

// The first four numbers of a version text, in the order in which they stand in it.
using TVersionNumbers = std::array<qint32, 4>;

// Splits AText at ASeparator; a separator in the first or last position does not
// split, and a text of fewer than three characters is one item.
TParsedString splitString(const QString& AText, QChar ASeparator);
// The numbers of a version text, cut before its first blank (else before its first
// "["); each item converts as far as it holds digits, missing numbers are 0.
TVersionNumbers parseVersion(const QString& AText);
// Whether version A is greater than version B, number by number.
bool versionGreater(const QString& A, const QString& B);

// AFolder ending with a path separator ("/" appended unless it ends with "/" or
// "\"); an empty folder stays empty, so that nothing lands in the root folder.
QString includeBackslash(const QString& AFolder);

// A date-time value or difference in days to whole seconds, truncated toward zero.
qint64 daysToSeconds(double ADays);
double secondsToDays(qint64 ASeconds);

// The system's text for the calling thread's errno, trimmed, at most 254 characters.
QString lastErrorMessage();

// Hands AFileName to the desktop's handler (xdg-open); with parameters the file
// itself is started with them. AFolder is the working folder when not blank. False
// when no handler could be started.
bool shellOpen(const QString& AFileName, const QString& AParameters, const QString& AFolder);
// The seam through which the checker opens files; tests put a recorder in its place.
using TShellOpen = std::function<bool(const QString& AFileName, const QString& AParameters,
                                      const QString& AFolder)>;

// The folder where installers are kept: $XDG_CACHE_HOME/tessaran/_pacotes, or
// ~/.cache/tessaran/_pacotes when XDG_CACHE_HOME is unset or not absolute.
QString defaultPackagesDir(
    const QProcessEnvironment& AEnvironment = QProcessEnvironment::systemEnvironment());
