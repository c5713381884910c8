#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One request as the server read it, for the handler.
struct TPyxHttpRequest {
    // Upper case.
    QString FMethod;
    // Percent-decoded, without the query string.
    QString FPath;
    // Header fields as they came, in order.
    std::vector<std::pair<std::string, std::string>> FHeaders;
    // Empty when the request has none, and for form bodies, which are not for handlers.
    std::string FBody;
    QString FPeerAddress;
    int FPeerPort = 0;
    QString FLocalAddress;
    int FLocalPort = 0;

    // The value of the first field named AName, without regard to case.
    std::optional<std::string_view> header(std::string_view AName) const;
    // "Name: value" for every field, in order.
    QStringList rawHeaderLines() const;
};
