#pragma once

#include <QString>

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

struct TZipDiscard final {
    void operator()(zip_t* AZip) const { zip_discard(AZip); }
};
// An open archive, discarded unless closed and released.
using TZipHandle = std::unique_ptr<zip_t, TZipDiscard>;

// libzip's text for one of its error codes.
QString zipErrorText(int ACode);

// Info-ZIP's extended timestamp extra field: the exact modification time.
inline constexpr std::uint16_t cExtendedTimestampId = 0x5455;

// The field's data holding AMtime; empty when the time does not fit its 32 bits.
std::string extendedTimestamp(std::time_t AMtime);
// The modification time of an extended timestamp field's data, if it holds one.
std::optional<std::time_t> parseExtendedTimestamp(const unsigned char* AData, std::size_t ALength);

// Fails unless the archive name selects the ZIP kind (".zip" or ".jar").
void requireZipName(const QString& AArchive);
