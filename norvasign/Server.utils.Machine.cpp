/*
 * Reports the host's name and first IPv4 address, and reads the version strings of a program file.
 * getIP asks the resolver for IPv4 stream addresses. When that fails only because the name has no
 * address of that family, a second lookup without a family decides between an empty result and an
 * exception. GetVersionInfoEx reads one string table of the file's version block and fills each
 * field from a key under it, with empty text for keys the table lacks.
 */
#include "Server.utils.Machine.h"

#include "Exception.h"
#include "SystemError.h"
#include "VersionBlock.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace {

// Lets unique_ptr release a getaddrinfo list with freeaddrinfo, so the list is freed on each
// return and throw in getIP.
struct TAddrInfoDeleter {
    void operator()(addrinfo* AInfo) const { freeaddrinfo(AInfo); }
};
using TAddrInfoList = std::unique_ptr<addrinfo, TAddrInfoDeleter>;

// Resolves AHost for AFamily stream addresses; nothing when it has none of that family.
TAddrInfoList resolve(const QByteArray& AHost, int AFamily, int& AError) {
    // Zeroed hints leave flags and protocol at zero; SOCK_STREAM keeps one entry per address
    // instead of one per socket type.
    addrinfo hints{};
    hints.ai_family = AFamily;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    AError = getaddrinfo(AHost.constData(), nullptr, &hints, &found);
    // On failure found is not used and the list stays empty; AError carries the resolver's code
    // for the caller.
    return TAddrInfoList(AError == 0 ? found : nullptr);
}

// These codes mean the resolver answered but had no address of the asked family, as opposed to a
// lookup that failed outright.
bool meansNoAddressOfFamily(int AError) {
    return AError == EAI_NONAME || AError == EAI_NODATA || AError == EAI_ADDRFAMILY;
}

} // namespace

QString TMachineUtils::getIP(QString& AMachine) {
    char name[250] = {};
    // One byte is held back so the zeroed buffer stays terminated even when the name fills the
    // rest of it.
    if (gethostname(name, sizeof name - 1) != 0) {
        throw Exception(QStringLiteral("Não foi possível obter o nome da máquina: %1")
                            .arg(systemErrorText(errno)));
    }
    AMachine = QString::fromLocal8Bit(name);

    int error = 0;
    const TAddrInfoList addresses = resolve(name, AF_INET, error);
    if (error != 0) {
        int anyError = 0;
        // A name that resolves, but to IPv6 addresses only, has no IPv4 address.
        if (meansNoAddressOfFamily(error) && resolve(name, AF_UNSPEC, anyError)) {
            return {};
        }
        throw Exception(QStringLiteral("Não foi possível resolver o nome da máquina \"%1\": %2")
                            .arg(AMachine, QString::fromLocal8Bit(gai_strerror(error))));
    }
    // Entries are walked in resolver order and only AF_INET ones are converted; the first that
    // inet_ntop turns into text is the result.
    for (const addrinfo* entry = addresses.get(); entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
            return QString::fromLatin1(text);
        }
    }
    // Reached when no entry converts to text.
    return {};
}

TVersionInfoEx TMachineUtils::GetVersionInfoEx(const QString& pExeFileName) {
    TVersionInfoEx info;
    const auto block = TVersionBlock::read(pExeFileName);
    // A file without a readable version block still yields a result, with only Comments set.
    if (!block) {
        info.Comments =
            QStringLiteral("Nenhuma informação encontrada sobre o Sistema Operacional.");
        return info;
    }
    // Every key is looked up under the same string table; a missing key gives empty text rather
    // than an error.
    const auto field = [&block](const char* AKey) {
        return block->value(QStringLiteral("StringFileInfo\\041604E4\\") + QLatin1String(AKey))
            .value_or(QString());
    };
    info.CompanyName = field("CompanyName");
    info.FileDescription = field("FileDescription");
    info.FileVersion = field("FileVersion");
    info.InternalName = field("InternalName");
    info.LegalCopyright = field("LegalCopyright");
    info.LegalTradeMarks = field("LegalTradeMarks");
    info.OriginalFileName = field("OriginalFileName");
    info.ProductName = field("ProductName");
    info.ProductVersion = field("ProductVersion");
    info.Comments = field("Comments");
    info.Application = field("Aplicativo");
    return info;
}
