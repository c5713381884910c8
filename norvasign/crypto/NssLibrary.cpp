/*
 * Starts NSS once per process with no database of its own, and turns this thread's last NSS error
 * into text.
 */
#include "NssLibrary.h"

#include "Exception.h"
#include "NssHeaders.h"

#include <mutex>

void TNssLibrary::initialise() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (NSS_IsInitialized()) {
            return;
        }
        // A throw here leaves the once_flag unset, so the next call tries again.
        if (NSS_NoDB_Init(nullptr) != SECSuccess) {
            throw Exception(lastErrorText());
        }
    });
}

QString TNssLibrary::lastErrorText() {
    const PRErrorCode code = PR_GetError();
    const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
    if (code == 0 || text == nullptr || *text == '\0') {
        return QStringLiteral("Erro %1 da biblioteca NSS.").arg(code);
    }
    return QString::fromUtf8(text);
}
