/*
 * Opens a ZIP archive for reading through libzip and also parses its central directory from the
 * raw bytes. Records whose UTF-8 flag covers a name libzip would refuse are listed as byte
 * offsets. The archive is then read through a function source that clears that flag bit in every
 * chunk it returns. The parsed records and their overlap marks are kept only when their count
 * matches libzip's, and reopen repeats the same patches without parsing again.
 */
#include "ArchiveReader.h"

#include "Exception.h"

#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The bit lies in the high byte of the little-endian flags field, so patches point one byte past
// the field and clear cUtf8Flag >> 8 there.
constexpr std::uint16_t cUtf8Flag = 0x0800;

} // namespace

bool isAcceptedUtf8Name(const std::string& AName) {
    for (const char c : AName) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && byte != '\t' && byte != '\r' && byte != '\n') {
            return false;
        }
    }
    // QString turns invalid sequences into replacement characters, so the round trip differs: a
    // lone 0xFF byte comes back as three bytes and the name is refused.
    const QString text = QString::fromUtf8(AName);
    return text.toUtf8().toStdString() == AName;
}

TArchiveReader::TArchiveReader(std::string APath)
    : FPath(std::move(APath)) {
    zip_error_init(&FError);
    FFd.reset(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (FFd.valid()) {
        if (auto records = readCentralDirectory(FFd.fd())) {
            FRecords = std::move(*records);
            for (const TCentralRecord& record : FRecords) {
                if ((record.FFlags & cUtf8Flag) != 0 && !isAcceptedUtf8Name(record.FName)) {
                    // Example: flags 0x0808 are stored as bytes 08 08; patching the second to 00
                    // makes libzip read 0x0008.
                    FPatches.push_back(record.FFlagsAt + 1);
                }
            }
            // read looks patches up by binary search, which needs them in ascending order.
            std::sort(FPatches.begin(), FPatches.end());
        }
    }
    open();
    // Counts that disagree mean record indices may not match libzip's, so the parsed records are
    // dropped; record then gives null and nothing is marked overlapping.
    if (FRecords.size() != static_cast<std::size_t>(zip_get_num_entries(FZip.get(), 0))) {
        FRecords.clear();
    }
    if (FFd.valid()) {
        FOverlaps = overlappingEntries(FFd.fd(), FRecords);
    }
}

// FRecords and FOverlaps stay empty here, so a reopened handle answers record and overlapping with
// nothing.
TArchiveReader::TArchiveReader(std::string APath, std::vector<std::uint64_t> APatches)
    : FPath(std::move(APath))
    , FPatches(std::move(APatches)) {
    zip_error_init(&FError);
    open();
}

TArchiveReader::~TArchiveReader() {
    // The zip_t goes first because closing it can still call handle, which writes FError.
    FZip.reset();
    zip_error_fini(&FError);
}

void TArchiveReader::open() {
    int code = 0;
    if (FPatches.empty()) {
        FZip.reset(zip_open(FPath.c_str(), ZIP_RDONLY, &code));
    } else {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_function_create(&TArchiveReader::callback, this, &error);
        if (source != nullptr) {
            FZip.reset(zip_open_from_source(source, ZIP_RDONLY, &error));
            if (!FZip) {
                // On failure the source stays the caller's, so it is freed here.
                zip_source_free(source);
            }
        }
        code = zip_error_code_zip(&error);
        zip_error_fini(&error);
    }
    if (!FZip) {
        throw Exception(QStringLiteral("Não foi possível abrir o arquivo \"%1\": %2")
                            .arg(QString::fromStdString(FPath), zipErrorText(code)));
    }
}

std::unique_ptr<TArchiveReader> TArchiveReader::reopen() const {
    try {
        return std::unique_ptr<TArchiveReader>(new TArchiveReader(FPath, FPatches));
    } catch (const Exception&) {
        return nullptr;
    }
}

const TCentralRecord* TArchiveReader::record(zip_uint64_t AIndex) const {
    return AIndex < FRecords.size() ? &FRecords[AIndex] : nullptr;
}

bool TArchiveReader::overlapping(zip_uint64_t AIndex) const {
    return AIndex < FOverlaps.size() && FOverlaps[AIndex];
}

zip_int64_t TArchiveReader::callback(void* AState, void* AData, zip_uint64_t ALength,
                                     zip_source_cmd_t ACommand) {
    return static_cast<TArchiveReader*>(AState)->handle(AData, ALength, ACommand);
}

zip_int64_t TArchiveReader::handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_OPEN: {
        FFd.reset(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        if (!FFd.valid() || ::fstat(FFd.fd(), &info) != 0) {
            zip_error_set(&FError, ZIP_ER_OPEN, errno);
            return -1;
        }
        FSize = static_cast<std::uint64_t>(info.st_size);
        FOffset = 0;
        return 0;
    }
    case ZIP_SOURCE_STAT: {
        auto* result = static_cast<zip_stat_t*>(AData);
        struct stat info {};
        // Size and time are taken from the path, not the descriptor, so STAT can answer before
        // OPEN too.
        if (::stat(FPath.c_str(), &info) != 0) {
            zip_error_set(&FError, ZIP_ER_READ, errno);
            return -1;
        }
        zip_stat_init(result);
        result->size = static_cast<zip_uint64_t>(info.st_size);
        result->mtime = info.st_mtime;
        result->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_READ:
        return read(static_cast<unsigned char*>(AData), static_cast<std::size_t>(ALength));
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset =
            zip_source_seek_compute_offset(FOffset, FSize, AData, ALength, &FError);
        if (offset < 0) {
            return -1;
        }
        FOffset = static_cast<std::uint64_t>(offset);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(FOffset);
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&FError, AData, ALength);
    default:
        zip_error_set(&FError, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

// Example: with FOffset 1000, 512 bytes read and a patch at 1203, AData[203] loses the bit and
// FOffset becomes 1512. End of file gives 0.
zip_int64_t TArchiveReader::read(unsigned char* AData, std::size_t ALength) {
    const ssize_t n = ::pread(FFd.fd(), AData, ALength, static_cast<off_t>(FOffset));
    if (n < 0) {
        zip_error_set(&FError, ZIP_ER_READ, errno);
        return -1;
    }
    const std::uint64_t end = FOffset + static_cast<std::uint64_t>(n);
    for (auto at = std::lower_bound(FPatches.begin(), FPatches.end(), FOffset);
         at != FPatches.end() && *at < end; ++at) {
        AData[*at - FOffset] &= static_cast<unsigned char>(~(cUtf8Flag >> 8));
    }
    FOffset = end;
    return n;
}
