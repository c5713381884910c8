/*
 * Parses the command line into an operation and two paths, and formats the usage and error-box
 * texts.
 */
#include "CommandLine.h"

std::optional<TCommandLine> TCommandLine::parse(const QStringList& AArguments) {
    // Arguments beyond the first three are ignored.
    if (AArguments.size() < 3) {
        return std::nullopt;
    }
    TCommandLine line;
    if (AArguments[0] == QLatin1String("/backup")) {
        line.FOperation = TOperation::opBackup;
    } else if (AArguments[0] == QLatin1String("/extract")) {
        line.FOperation = TOperation::opExtract;
    } else {
        return std::nullopt;
    }
    line.FOrigem = AArguments[1];
    line.FDestino = AArguments[2];
    return line;
}

QString programTitle() {
    return QStringLiteral("arkivo");
}

QString usageMessage() {
    return QStringLiteral("Uso: arkivo.exe /backup <dirOrigem> <zipDestino>\r\n"
                          "     arkivo.exe /extract <arqOrigem> <dirDestino>");
}

QString errorBoxText(const QString& AMessage) {
    // The full stop is added only when missing: "Falhou" becomes "Falhou.".
    if (AMessage.endsWith(QLatin1Char('.'))) {
        return AMessage;
    }
    return AMessage + QLatin1Char('.');
}
