/*
 * Gets the decoded path of an HTTP request target. An absolute http or https target is cut down to
 * its path and the query is dropped. Percent escapes become raw bytes, and those bytes must be
 * valid UTF-8 to become the QString.
 */
#include "HttpPath.h"

#include <QStringDecoder>

#include <string>

namespace {

int hexValue(char AChar) {
    if (AChar >= '0' && AChar <= '9')
        return AChar - '0';
    if (AChar >= 'a' && AChar <= 'f')
        return AChar - 'a' + 10;
    if (AChar >= 'A' && AChar <= 'F')
        return AChar - 'A' + 10;
    return -1;
}

std::string_view withoutAuthority(std::string_view ATarget) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (ATarget.size() >= scheme.size() &&
            QLatin1String(ATarget.data(), static_cast<qsizetype>(scheme.size()))
                    .compare(QLatin1String(scheme.data(), static_cast<qsizetype>(scheme.size())),
                             Qt::CaseInsensitive) == 0) {
            const std::string_view rest = ATarget.substr(scheme.size());
            const std::size_t slash = rest.find_first_of("/?");
            return slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
        }
    }
    return ATarget;
}

} // namespace

std::optional<QString> decodeRequestPath(std::string_view ATarget) {
    std::string_view path = withoutAuthority(ATarget);
    path = path.substr(0, path.find('?'));
    std::string bytes;
    bytes.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            bytes.push_back(path[i]);
            continue;
        }
        // An escape needs two characters after the '%' inside the path, so a trailing "%4" fails
        // here and "%zz" fails below.
        if (i + 2 >= path.size())
            return std::nullopt;
        const int high = hexValue(path[i + 1]);
        const int low = hexValue(path[i + 2]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // Stateless makes a sequence cut off at the end an error rather than held-over state.
    // ConvertInitialBom keeps a leading BOM as a character.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                       QStringConverter::Flag::ConvertInitialBom);
    QString text =
        decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
