#pragma once

#include "HttpReply.h"

#include <QDateTime>

#include <string>

// The clock a reply is written by: now, and the machine's current offset from UTC.
struct TPyxReplyClock {
    QDateTime FNowUtc;
    int FUtcOffsetSeconds = 0;

    static TPyxReplyClock system();
};

// The reply's bytes on the wire: status line, header fields, body (none for HEAD).
std::string writeHttpReply(const TPyxHttpReply& AReply, bool AHeadRequest,
                           const TPyxReplyClock& AClock);
// The body the server sends when a reply has none: "<HTML><BODY><B>404 Not
// Found</B></BODY></HTML>".
QString defaultHttpPage(int AStatus);
