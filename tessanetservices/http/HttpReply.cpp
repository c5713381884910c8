/*
 * Sets status 500 and the message as body text, clearing body bytes, content type and charset.
 */
#include "HttpReply.h"

void TPyxHttpReply::failWith(const QString& AMessage) {
    FStatus = 500;
    FContentText = AMessage;
    FContentBytes.reset();
    FContentType.clear();
    FCharSet.clear();
}
