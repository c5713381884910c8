/*
 * Looks up and lists a request's header fields, matching names case-insensitively in ASCII only.
 */
#include "HttpRequest.h"

#include <algorithm>

namespace {

bool sameAsciiText(std::string_view A, std::string_view B) {
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char a, char b) {
               auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
               };
               return lower(a) == lower(b);
           });
}

} // namespace

// Fields are searched in arrival order, so a repeated name yields its first value. The view points
// into FHeaders and stays valid only while they are alive and unchanged.
std::optional<std::string_view> TPyxHttpRequest::header(std::string_view AName) const {
    for (const auto& [name, value] : FHeaders) {
        if (sameAsciiText(name, AName))
            return value;
    }
    return std::nullopt;
}

QStringList TPyxHttpRequest::rawHeaderLines() const {
    QStringList lines;
    lines.reserve(static_cast<qsizetype>(FHeaders.size()));
    for (const auto& [name, value] : FHeaders)
        lines.append(QString::fromLatin1(name) + QStringLiteral(": ") + QString::fromLatin1(value));
    return lines;
}
