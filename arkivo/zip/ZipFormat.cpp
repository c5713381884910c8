/*
 * Shared ZIP helpers: the text of a libzip error code, the extended-timestamp extra field holding
 * only a modification time, and a check that an archive name ends in `.zip` or `.jar`.
 */
#include "ZipFormat.h"

#include "Exception.h"

#include <limits>

// Builds a libzip error from the code just to get its message, then releases it.
QString zipErrorText(int ACode) {
    zip_error_t error;
    zip_error_init_with_code(&error, ACode);
    const QString text = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return text;
}

std::string extendedTimestamp(std::time_t AMtime) {
    // Only times that fit a signed 32-bit value are stored; other times get no field.
    if (AMtime < std::numeric_limits<std::int32_t>::min() ||
        AMtime > std::numeric_limits<std::int32_t>::max()) {
        return {};
    }
    // The two's-complement cast keeps negative times, before 1970, and the parser's sign extension
    // restores them.
    const auto value = static_cast<std::uint32_t>(static_cast<std::int32_t>(AMtime));
    std::string data(5, '\0');
    data[0] = 1; // modification time present
    for (int i = 0; i < 4; ++i) {
        data[1 + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
    return data;
}

std::optional<std::time_t> parseExtendedTimestamp(const unsigned char* AData, std::size_t ALength) {
    // Bit 0 of the flags says a modification time follows; without it no time is returned.
    if (AData == nullptr || ALength < 5 || (AData[0] & 1) == 0) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        value |= static_cast<std::uint32_t>(AData[1 + i]) << (8 * i);
    }
    return static_cast<std::time_t>(static_cast<std::int32_t>(value));
}

// Case-insensitive, so `ARCHIVE.ZIP` passes; any other ending throws `Exception` naming the
// archive.
void requireZipName(const QString& AArchive) {
    if (!AArchive.endsWith(QLatin1String(".zip"), Qt::CaseInsensitive) &&
        !AArchive.endsWith(QLatin1String(".jar"), Qt::CaseInsensitive)) {
        throw Exception(QStringLiteral("Tipo de arquivo não suportado: \"%1\"").arg(AArchive));
    }
}
