/*
 * Logs in to a token by asking the prompt for its PIN, up to cMaxAttempts times under the object's
 * mutex, and checking each answer with NSS. Wrong PINs are counted per token name across calls and
 * cleared on success; together with the token's own PIN flags they choose the warning shown with
 * the next prompt. Each PIN becomes UTF-8 bytes in TSecretBytes, which blanks the given string at
 * once and its own bytes on destruction.
 */
#include "TokenLogin.h"

#include "Exception.h"
#include "NssLibrary.h"

#include <QByteArray>

namespace {

// The PIN's bytes are overwritten before their memory goes back.
class TSecretBytes final {
public:
    explicit TSecretBytes(QString& AText)
        : FBytes(AText.toUtf8()) {
        AText.fill(u'\0');
        AText.clear();
    }
    ~TSecretBytes() { FBytes.fill('\0'); }
    TSecretBytes(const TSecretBytes&) = delete;
    TSecretBytes& operator=(const TSecretBytes&) = delete;
    const char* data() const { return FBytes.constData(); }

private:
    QByteArray FBytes;
};

} // namespace

TTokenLogin::TTokenLogin(std::shared_ptr<IPinPrompt> APrompt)
    : FPrompt(std::move(APrompt)) {}

QString TTokenLogin::warningFor(PK11SlotInfo* ASlot, const QString& ATokenName) const {
    CK_TOKEN_INFO info{};
    // A token whose info cannot be read counts as having no flags, so only the failure count can
    // then warn.
    const CK_FLAGS flags = PK11_GetTokenInfo(ASlot, &info) == SECSuccess ? info.flags : 0;
    if (flags & CKF_USER_PIN_FINAL_TRY)
        return QStringLiteral("Atenção: esta é a última tentativa antes de o token ser bloqueado.");
    if (flags & CKF_USER_PIN_COUNT_LOW)
        return QStringLiteral("Atenção: o token já registrou PINs incorretos; poucas tentativas "
                              "restam antes do bloqueio.");
    const auto failures = FFailures.find(ATokenName);
    // With cMaxAttempts of 3, two wrong PINs in a row on this token name bring the warning before
    // the third try.
    if (failures != FFailures.end() && failures->second >= cMaxAttempts - 1)
        return QStringLiteral("Atenção: %1 PINs incorretos seguidos; muitos tokens se bloqueiam "
                              "na terceira tentativa errada.")
            .arg(failures->second);
    return QString();
}

void TTokenLogin::logIn(PK11SlotInfo* ASlot, const QString& ACertificateName) {
    const QString token = QString::fromUtf8(PK11_GetTokenName(ASlot));
    if (!FPrompt)
        throw Exception(QStringLiteral("O token \"%1\" pede o PIN, e o Norvasign está sem janela "
                                       "para perguntá-lo. Execute o Norvasign com a janela "
                                       "(numa sessão gráfica) para informar o PIN.")
                            .arg(token));
    const std::lock_guard lock(FLock);
    for (int attempt = 0; attempt < cMaxAttempts; ++attempt) {
        // Another thread may have logged the token in while this one waited on the lock, so this
        // check comes before any prompt.
        if (PK11_IsLoggedIn(ASlot, nullptr))
            return;
        CK_TOKEN_INFO info{};
        if (PK11_GetTokenInfo(ASlot, &info) == SECSuccess && (info.flags & CKF_USER_PIN_LOCKED))
            throw Exception(QStringLiteral("O PIN do token \"%1\" está bloqueado.").arg(token));
        std::optional<QString> pin =
            FPrompt->askPin({token, ACertificateName, warningFor(ASlot, token)});
        if (!pin)
            throw Exception(QStringLiteral("O PIN do token \"%1\" não foi informado.").arg(token));
        const TSecretBytes secret(*pin);
        if (PK11_CheckUserPassword(ASlot, secret.data()) == SECSuccess) {
            FFailures.erase(token);
            return;
        }
        // Only a wrong PIN is retried; any other NSS failure ends the login at once.
        if (PR_GetError() != SEC_ERROR_BAD_PASSWORD)
            throw Exception(TNssLibrary::lastErrorText());
        ++FFailures[token];
    }
    throw Exception(QStringLiteral("PIN incorreto para o token \"%1\".").arg(token));
}

void TTokenLogin::logOutAll() {
    PK11_LogoutAll();
}
