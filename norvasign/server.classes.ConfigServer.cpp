#include "server.classes.ConfigServer.h"

#include "Exception.h"
#include "ProfileFile.h"
#include "ProgramPath.h"

#include <QFileInfo>

namespace {

const QString kSection = QStringLiteral("CONFIGURACAO");
const QString kPortKey = QStringLiteral("PORTA");

} // namespace

TConfigServerINI::TConfigServerINI()
    : TConfigServerINI(
          TProgramPath::siblingName(TProgramPath::filePath(), QStringLiteral(".ini"))) {}

TConfigServerINI::TConfigServerINI(QString AFileName)
    : FFileName(std::move(AFileName)) {}

void TConfigServerINI::LoadConfiguration() {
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
    if (AType != EConfigServer::csINIFile) {
        throw Exception(
            QStringLiteral("[Configuração do Servidor] Tipo de configuração não implementada."));
    }
    auto config = std::make_shared<TConfigServerINI>(
        TProgramPath::siblingName(AProgramFile, QStringLiteral(".ini")));
    config->LoadConfiguration();
    return config;
}
