/*
 * Answers "--help" and "--version" before a program does its real work. answer() turns argv into a
 * string list, and text() picks either the usage or the version text. versionText() builds the
 * version text from the version block read from the running program's own file. A missing block
 * still gives a version line made from the file name.
 */
#include "ProgramInfo.h"

#include "ErrorReport.h"
#include "ProgramPath.h"
#include "VersionBlock.h"

#include <QFileInfo>

#include <cstdio>

namespace {

QString versionText(const std::optional<TVersionBlock>& ABlock) {
    // Every lookup goes under the fixed StringFileInfo prefix; having no block and lacking the key
    // both give an empty text.
    const auto value = [&ABlock](const char* AKey) {
        if (!ABlock) {
            return QString();
        }
        return ABlock->value(QStringLiteral("StringFileInfo\\041604E4\\") + QLatin1String(AKey))
            .value_or(QString());
    };
    QString product = value("ProductName");
    if (product.isEmpty()) {
        product = QFileInfo(TProgramPath::filePath()).fileName();
    }
    const QString version = value("FileVersion");
    QString text = version.isEmpty() ? product : product + QLatin1Char(' ') + version;
    for (const char* key : {"FileDescription", "LegalCopyright"}) {
        const QString line = value(key);
        if (!line.isEmpty()) {
            text += QLatin1Char('\n') + line;
        }
    }
    return text;
}

} // namespace

std::optional<QString> TProgramInfo::text(const QStringList& AArguments, const QString& AUsage,
                                          const std::optional<TVersionBlock>& ABlock) {
    if (AArguments.size() != 1) {
        return std::nullopt;
    }
    if (AArguments.front() == QLatin1String("--help")) {
        return displayText(AUsage);
    }
    if (AArguments.front() == QLatin1String("--version")) {
        return versionText(ABlock);
    }
    return std::nullopt;
}

std::optional<int> TProgramInfo::answer(int argc, char** argv, const QString& AUsage) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    // This check runs before TVersionBlock::read, so ordinary command lines never open the program
    // file.
    if (arguments.size() != 1 || !arguments.front().startsWith(QLatin1String("--"))) {
        return std::nullopt;
    }
    const std::optional<QString> text =
        TProgramInfo::text(arguments, AUsage, TVersionBlock::read(TProgramPath::filePath()));
    if (!text) {
        return std::nullopt;
    }
    std::fputs(text->toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    // The exit code is 1 when standard output could not be flushed, such as into a closed pipe.
    return std::fflush(stdout) == 0 ? 0 : 1;
}
