/*
 * Serves one archive path to libzip as a source that can be both read and rewritten. libzip calls
 * the static callback, which passes the command on to handle. A thrown TSystemError or bad_alloc
 * becomes -1, with the error kept in FError for ZIP_SOURCE_ERROR. Reads use pread at an offset
 * kept in FReadOffset. Writes run from BEGIN_WRITE through a buffer into a TSiblingFile tagged
 * "arkivo", which is committed on COMMIT_WRITE or dropped on ROLLBACK_WRITE. REMOVE only sets
 * FRemoveRequested, and writeEmptyArchive writes an empty archive in place of the removed one.
 */
#include "ArchiveFile.h"

#include "SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace {

constexpr const char* cTemporaryTag = "arkivo";
// Writes collect in FBuffer until it holds 1 MiB, and then go to the file in a single call.
constexpr std::size_t cBufferSize = 1 << 20;

// libzip's error code for a failed write-side command.
int zipErrorFor(zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_BEGIN_WRITE:
        return ZIP_ER_TMPOPEN;
    case ZIP_SOURCE_SEEK_WRITE:
        return ZIP_ER_SEEK;
    case ZIP_SOURCE_TELL_WRITE:
        return ZIP_ER_TELL;
    default:
        return ZIP_ER_WRITE;
    }
}

} // namespace

TArchiveFile::TArchiveFile(std::string APath)
    : FPath(std::move(APath)) {
    zip_error_init(&FError);
}

TArchiveFile::~TArchiveFile() {
    zip_error_fini(&FError);
}

// this is passed as the source's state, so the object must outlive the source that is returned.
zip_source_t* TArchiveFile::createSource(zip_error_t* AError) {
    return zip_source_function_create(&TArchiveFile::callback, this, AError);
}

void TArchiveFile::writeEmptyArchive(const std::string& APath) {
    // End of central directory record with no entries and no comment.
    static const char record[22] = {'P', 'K', 5, 6};
    TSiblingFile file(APath, cTemporaryTag);
    file.write({record, sizeof record});
    file.commit();
}

// Static so that it can serve as a C callback. AState is the object given in createSource.
zip_int64_t TArchiveFile::callback(void* AState, void* AData, zip_uint64_t ALength,
                                   zip_source_cmd_t ACommand) {
    auto* self = static_cast<TArchiveFile*>(AState);
    try {
        return self->handle(AData, ALength, ACommand);
    } catch (const TSystemError& AError) {
        return self->fail(zipErrorFor(ACommand), AError.code());
    } catch (const std::bad_alloc&) {
        return self->fail(ZIP_ER_MEMORY, 0);
    }
}

// Returns -1 so that callers can report an error in a single return statement.
zip_int64_t TArchiveFile::fail(int AZipError, int ASystemError) {
    zip_error_set(&FError, AZipError, ASystemError);
    return -1;
}

zip_int64_t TArchiveFile::handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_SUPPORTS:
        // The -1 ends the variadic list of commands.
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS,
            -1);
    case ZIP_SOURCE_STAT:
        return stat(AData);
    case ZIP_SOURCE_OPEN:
        return openRead();
    case ZIP_SOURCE_READ: {
        // pread at FReadOffset ignores the descriptor's own position, so SEEK and TELL only change
        // FReadOffset. A read of 0 at end of file adds nothing.
        const ssize_t n = ::pread(FRead.fd(), AData, ALength, static_cast<off_t>(FReadOffset));
        if (n < 0) {
            return fail(ZIP_ER_READ, errno);
        }
        FReadOffset += static_cast<std::uint64_t>(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        FRead.reset();
        return 0;
    case ZIP_SOURCE_SEEK: {
        const zip_int64_t offset =
            zip_source_seek_compute_offset(FReadOffset, FReadSize, AData, ALength, &FError);
        if (offset < 0) {
            return -1;
        }
        FReadOffset = static_cast<std::uint64_t>(offset);
        return 0;
    }
    case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(FReadOffset);
    case ZIP_SOURCE_REMOVE:
        // Written as an empty archive by the caller, never left missing.
        FRemoveRequested = true;
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&FError, AData, ALength);
    case ZIP_SOURCE_FREE:
        // The object is not deleted here; its owner keeps it.
        return 0;
    default:
        return handleWrite(AData, ALength, ACommand);
    }
}

zip_int64_t TArchiveFile::handleWrite(void* AData, zip_uint64_t ALength,
                                      zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_BEGIN_WRITE:
        // Any unfinished earlier write is dropped before a new sibling file is made.
        FWrite.reset();
        FBuffer.clear();
        FWrite = std::make_unique<TSiblingFile>(FPath, cTemporaryTag);
        return 0;
    case ZIP_SOURCE_WRITE:
        FBuffer.append(static_cast<const char*>(AData), ALength);
        // With 256 KiB writes, for example, data reaches the file on every fourth call.
        if (FBuffer.size() >= cBufferSize) {
            flush();
        }
        return static_cast<zip_int64_t>(ALength);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, AData, ALength, &FError);
        if (args == nullptr) {
            return -1;
        }
        // Buffered bytes belong before the seek, so they are written at the old position first.
        flush();
        if (::lseek(FWrite->fd(), static_cast<off_t>(args->offset), args->whence) < 0) {
            return fail(ZIP_ER_SEEK, errno);
        }
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t offset = ::lseek(FWrite->fd(), 0, SEEK_CUR);
        if (offset < 0) {
            return fail(ZIP_ER_TELL, errno);
        }
        // Bytes still in the buffer count toward the position libzip expects: 100 bytes written
        // plus 20 buffered gives 120.
        return offset + static_cast<off_t>(FBuffer.size());
    }
    case ZIP_SOURCE_COMMIT_WRITE:
        commitWrite();
        return 0;
    case ZIP_SOURCE_ROLLBACK_WRITE:
        // Drops the uncommitted file and any buffered bytes.
        FWrite.reset();
        FBuffer.clear();
        return 0;
    default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
}

zip_int64_t TArchiveFile::stat(void* AData) {
    struct stat info {};
    if (::stat(FPath.c_str(), &info) != 0) {
        // libzip takes a read error with ENOENT as "no archive yet".
        return fail(ZIP_ER_READ, errno);
    }
    auto* result = static_cast<zip_stat_t*>(AData);
    zip_stat_init(result);
    // Only the size and the modification time are marked valid.
    result->size = static_cast<zip_uint64_t>(info.st_size);
    result->mtime = info.st_mtime;
    result->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
    return sizeof(zip_stat_t);
}

zip_int64_t TArchiveFile::openRead() {
    // O_CLOEXEC keeps the descriptor from being inherited by child processes.
    FRead.reset(::open(FPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (!FRead.valid()) {
        return fail(ZIP_ER_OPEN, errno);
    }
    struct stat info {};
    if (::fstat(FRead.fd(), &info) != 0) {
        return fail(ZIP_ER_READ, errno);
    }
    // A directory can be opened for reading but is not an archive, so it is reported as EISDIR.
    if (S_ISDIR(info.st_mode)) {
        return fail(ZIP_ER_OPEN, EISDIR);
    }
    FReadSize = static_cast<std::uint64_t>(info.st_size);
    FReadOffset = 0;
    return 0;
}

void TArchiveFile::flush() {
    // Needs FWrite, which only BEGIN_WRITE creates.
    FWrite->write(FBuffer);
    FBuffer.clear();
}

void TArchiveFile::commitWrite() {
    flush();
    // Gone whatever happens: a failed commit leaves the earlier archive as it was.
    const std::unique_ptr<TSiblingFile> file = std::move(FWrite);
    file->commit();
}
