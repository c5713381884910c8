#include "SystemError.h"

#include <cstring>

QString systemErrorText(int AErrno) {
    char buffer[256];
    // The GNU form: returns the text, which may or may not live in buffer.
    return QString::fromLocal8Bit(strerror_r(AErrno, buffer, sizeof buffer));
}

TSystemError::TSystemError(int AErrno, const QString& AContext)
    : Exception(AContext.isEmpty() ? systemErrorText(AErrno)
                                   : AContext + QStringLiteral(": ") + systemErrorText(AErrno))
    , FCode(AErrno) {}
