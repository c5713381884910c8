/*
 * Reads and writes INI values by reloading the whole file at each call. Content is split into byte
 * lines, and their break style is remembered. findSection finds the line range of the first
 * section with the given name, and keys are decoded from windows-1252 and matched without regard
 * to case. writeString edits the line list, rejoins it with the original breaks and saves it
 * through QSaveFile, so the file is replaced whole only on commit.
 */
#include "ProfileFile.h"

#include "Exception.h"
#include "TextEncoding.h"
#include "TextUtils.h"

#include <QFile>
#include <QSaveFile>

#include <optional>

namespace {

// The defaults apply to empty content: no lines, "\r\n" breaks and a final break, so a newly
// created file uses CRLF.
struct TLines {
    QList<QByteArray> lines; // without their line breaks
    QByteArray lineBreak = "\r\n";
    bool endsWithBreak = true;
};

TLines splitLines(const QByteArray& AContent) {
    TLines result;
    if (AContent.isEmpty()) {
        return result;
    }
    // "\n" is chosen only when the file has "\n" and no "\r\n" anywhere; a file with any "\r\n"
    // keeps CRLF.
    if (!AContent.contains("\r\n") && AContent.contains('\n')) {
        result.lineBreak = "\n";
    }
    result.endsWithBreak = AContent.endsWith('\n');
    qsizetype start = 0;
    // Each "\n" ends a line, and a trailing "\r" is dropped. A final break yields no empty last
    // line, because the loop ends at the content's size. For example, "a=1\r\nb" gives "a=1" and
    // "b", with endsWithBreak false.
    while (start < AContent.size()) {
        qsizetype end = AContent.indexOf('\n', start);
        if (end < 0) {
            end = AContent.size();
        }
        QByteArray line = AContent.mid(start, end - start);
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        result.lines.append(line);
        start = end + 1;
    }
    return result;
}

QString trimmedText(const QByteArray& ABytes) {
    return TTextEncoding::fromWindows1252(ABytes).trimmed();
}

// The section name of a "[name]" line.
std::optional<QString> sectionName(const QByteArray& ALine) {
    const QString text = trimmedText(ALine);
    if (!text.startsWith(QLatin1Char('['))) {
        return std::nullopt;
    }
    // Without "]" the rest of the line is the name: "[abc" gives "abc".
    qsizetype close = text.indexOf(QLatin1Char(']'));
    if (close < 0) {
        close = text.size();
    }
    return text.mid(1, close - 1).trimmed();
}

struct TKeyLine {
    QString key;
    QString value;
};

std::optional<TKeyLine> keyLine(const QByteArray& ALine) {
    const qsizetype equals = ALine.indexOf('=');
    if (equals < 0) {
        return std::nullopt;
    }
    return TKeyLine{trimmedText(ALine.left(equals)), trimmedText(ALine.mid(equals + 1))};
}

bool sameName(const QString& A, const QString& B) {
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Index range [first, last) of the lines of the first section called ASection.
struct TSectionRange {
    qsizetype first = -1;
    qsizetype last = -1;
};

TSectionRange findSection(const QList<QByteArray>& ALines, const QString& ASection) {
    TSectionRange range;
    for (qsizetype i = 0; i < ALines.size(); ++i) {
        const auto name = sectionName(ALines[i]);
        if (!name) {
            continue;
        }
        // The next header after a match closes the range, so later sections with the same name are
        // ignored. first is the line after the header, and both stay -1 when no section matches.
        if (range.first >= 0) {
            range.last = i;
            return range;
        }
        if (sameName(*name, ASection)) {
            range.first = i + 1;
        }
    }
    if (range.first >= 0) {
        range.last = ALines.size();
    }
    return range;
}

std::optional<QByteArray> readContent(const QString& AFileName) {
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace

TProfileFile::TProfileFile(QString AFileName)
    : FFileName(std::move(AFileName)) {}

QString TProfileFile::readString(const QString& ASection, const QString& AKey,
                                 const QString& ADefault) const {
    const auto content = readContent(FFileName);
    if (!content) {
        return ADefault;
    }
    const TLines parsed = splitLines(*content);
    const TSectionRange range = findSection(parsed.lines, ASection);
    for (qsizetype i = range.first; i >= 0 && i < range.last; ++i) {
        const auto entry = keyLine(parsed.lines[i]);
        if (entry && sameName(entry->key, AKey)) {
            return entry->value;
        }
    }
    return ADefault;
}

int TProfileFile::parseInteger(const QString& AText, int ADefault) {
    const QString text = TTextUtils::trimControl(AText);
    bool ok = false;
    int value = 0;
    // The size check requires digits after the prefix. A bare "0x" falls through to decimal
    // parsing, fails, and yields the default.
    if (text.size() > 2 &&
        (text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X")))) {
        // Hexadecimal is read as the 32 bits it spells, as the Windows API does.
        const uint bits = text.mid(2).toUInt(&ok, 16);
        // The 32 bits become an int: "0xFFFFFFFF" gives -1. Values wider than 32 bits fail toUInt
        // and yield the default.
        value = static_cast<int>(bits);
    } else {
        value = text.toInt(&ok, 10);
    }
    return ok ? value : ADefault;
}

int TProfileFile::readInteger(const QString& ASection, const QString& AKey, int ADefault) const {
    const QString text = readString(ASection, AKey, QString());
    return parseInteger(text, ADefault);
}

void TProfileFile::writeString(const QString& ASection, const QString& AKey,
                               const QString& AValue) {
    // A missing or unreadable file is treated as empty, so the write creates it.
    const QByteArray content = readContent(FFileName).value_or(QByteArray());
    TLines parsed = splitLines(content);
    const QByteArray entry = TTextEncoding::toWindows1252(AKey + QLatin1Char('=') + AValue);

    TSectionRange range = findSection(parsed.lines, ASection);
    bool written = false;
    // Only the first matching key in the section is replaced.
    for (qsizetype i = range.first; i >= 0 && i < range.last; ++i) {
        const auto line = keyLine(parsed.lines[i]);
        if (line && sameName(line->key, AKey)) {
            parsed.lines[i] = entry;
            written = true;
            break;
        }
    }
    if (!written && range.first >= 0) {
        // After the section's last non-blank line.
        qsizetype at = range.last;
        while (at > range.first && parsed.lines[at - 1].trimmed().isEmpty()) {
            --at;
        }
        parsed.lines.insert(at, entry);
    } else if (!written) {
        parsed.lines.append(
            TTextEncoding::toWindows1252(QLatin1Char('[') + ASection + QLatin1Char(']')));
        parsed.lines.append(entry);
        parsed.endsWithBreak = true;
    }

    QByteArray output;
    for (qsizetype i = 0; i < parsed.lines.size(); ++i) {
        output += parsed.lines[i];
        // A break follows every line but the last, and follows the last only if the file ended
        // with one.
        if (i + 1 < parsed.lines.size() || parsed.endsWithBreak) {
            output += parsed.lineBreak;
        }
    }

    QSaveFile file(FFileName);
    // A short write or a failed commit throws. Without a commit, QSaveFile leaves the original
    // file untouched.
    if (!file.open(QIODevice::WriteOnly) || file.write(output) != output.size() || !file.commit()) {
        throw Exception(QStringLiteral("Não foi possível gravar o arquivo \"%1\": %2")
                            .arg(FFileName, file.errorString()));
    }
}

void TProfileFile::writeInteger(const QString& ASection, const QString& AKey, int AValue) {
    writeString(ASection, AKey, QString::number(AValue));
}
