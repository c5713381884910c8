/*
 * Keeps the server's port in an INI file whose location is derived from a program file, and builds
 * a loaded configuration through a factory. The default constructor and the one-argument factory
 * both use the running program's path. The factory calls LoadConfiguration before returning; a
 * directly constructed TConfigServerINI holds port 0 until that call.
 */
#include "server.classes.ConfigServer.h"

#include "Exception.h"
#include "ProfileFile.h"
#include "ProgramPath.h"
#include "UserFiles.h"

#include <QFileInfo>

namespace {

const QString kSection = QStringLiteral("CONFIGURACAO");
const QString kPortKey = QStringLiteral("PORTA");

// Named after the program file; beside it, or in the user's configuration folder when
// the program's folder is not writable.
QString configFileOf(const QString& AProgramFile) {
    // The sibling path supplies only a folder and a file name; TUserFiles decides which folder is
    // finally used.
    const QFileInfo sibling(TProgramPath::siblingName(AProgramFile, QStringLiteral(".ini")));
    return TUserFiles::forProgramFolder(sibling.absolutePath(), QStringLiteral("norvasign"))
        .file(TUserFiles::EKind::ukConfig, sibling.fileName());
}

} // namespace

TConfigServerINI::TConfigServerINI()
    : TConfigServerINI(configFileOf(TProgramPath::filePath())) {}

TConfigServerINI::TConfigServerINI(QString AFileName)
    : FFileName(std::move(AFileName)) {}

void TConfigServerINI::LoadConfiguration() {
    // A missing file raises rather than defaulting, while a file that lacks the key yields port 0.
    if (!QFileInfo(FFileName).isFile()) {
        throw Exception(QStringLiteral("[Configuração do Servidor] O Arquivo de configuração \"") +
                        FFileName + QStringLiteral("\" não foi encontrado!"));
    }
    FPort = TProfileFile(FFileName).readInteger(kSection, kPortKey, 0);
}

void TConfigServerINI::SaveConfiguration() {
    TProfileFile(FFileName).writeInteger(kSection, kPortKey, FPort);
}

std::shared_ptr<IConfigServer> TConfigServerFactory::factory(EConfigServer AType) {
    return factory(AType, TProgramPath::filePath());
}

std::shared_ptr<IConfigServer> TConfigServerFactory::factory(EConfigServer AType,
                                                             const QString& AProgramFile) {
    // Only csINIFile is built; any other value raises before a file is looked up.
    if (AType != EConfigServer::csINIFile) {
        throw Exception(
            QStringLiteral("[Configuração do Servidor] Tipo de configuração não implementada."));
    }
    auto config = std::make_shared<TConfigServerINI>(configFileOf(AProgramFile));
    config->LoadConfiguration();
    return config;
}
