/*
 * Keeps the message as a QString along with a UTF-8 copy that what() returns.
 */
#include "Exception.h"

Exception::Exception(QString AMessage)
    : FMessage(std::move(AMessage))
    , FUtf8(FMessage.toStdString()) {}

QString exceptionMessage(const std::exception& AError) {
    if (const auto* own = dynamic_cast<const Exception*>(&AError)) {
        return own->message();
    }
    return QString::fromUtf8(AError.what());
}
