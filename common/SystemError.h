#pragma once

#include "Exception.h"

#include <QString>

// The text of an errno value; safe from any thread.
QString systemErrorText(int AErrno);

// A failed system call: its errno with the system's text, after an optional context.
class TSystemError final : public Exception {
public:
    // "AContext: text" (the text alone when AContext is empty).
    TSystemError(int AErrno, const QString& AContext = QString());

    int code() const noexcept { return FCode; }

private:
    int FCode;
};
