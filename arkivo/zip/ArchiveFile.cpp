#include "ArchiveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace {

std::string folderOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : APath.substr(0, slash);
}

std::string temporaryPattern(const std::string& APath) {
    const auto slash = APath.rfind('/');
    const std::string name = slash == std::string::npos ? APath : APath.substr(slash + 1);
    return folderOf(APath) + "/." + name + ".arkivo-XXXXXX";
}

// Permissions of the archive it replaces, or those of a new file under the umask.
mode_t modeFor(const std::string& APath) {
    struct stat info {};
    if (::stat(APath.c_str(), &info) == 0) {
        return info.st_mode & 07777;
    }
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

TArchiveFile::TArchiveFile(std::string APath)
    : FPath(std::move(APath)) {
    zip_error_init(&FError);
}

TArchiveFile::~TArchiveFile() {
    if (FReadFd >= 0) {
        ::close(FReadFd);
    }
    discardTemporary();
    zip_error_fini(&FError);
}

zip_source_t* TArchiveFile::createSource(zip_error_t* AError) {
    return zip_source_function_create(&TArchiveFile::callback, this, AError);
}

bool TArchiveFile::commit(int AFd, const std::string& ATemporary, const std::string& APath) {
    if (::fchmod(AFd, modeFor(APath)) != 0 || ::fsync(AFd) != 0) {
        return false;
    }
    if (::rename(ATemporary.c_str(), APath.c_str()) != 0) {
        return false;
    }
    const int folder = ::open(folderOf(APath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    return true;
}

void TArchiveFile::writeEmptyArchive(const std::string& APath) {
    // End of central directory record with no entries and no comment.
    static const unsigned char record[22] = {'P', 'K', 5, 6};
    std::string temporary = temporaryPattern(APath);
    std::vector<char> name(temporary.begin(), temporary.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category());
    }
    temporary = name.data();
    const bool written =
        ::write(fd, record, sizeof record) == static_cast<ssize_t>(sizeof record) &&
        commit(fd, temporary, APath);
    const int error = errno;
    ::close(fd);
    if (!written) {
        ::unlink(temporary.c_str());
        throw std::system_error(error, std::generic_category());
    }
}

zip_int64_t TArchiveFile::callback(void* AState, void* AData, zip_uint64_t ALength,
                                   zip_source_cmd_t ACommand) {
    return static_cast<TArchiveFile*>(AState)->handle(AData, ALength, ACommand);
}

zip_int64_t TArchiveFile::fail(int AZipError, int ASystemError) {
    zip_error_set(&FError, AZipError, ASystemError);
    return -1;
}

void TArchiveFile::discardTemporary() {
    if (FWrite != nullptr) {
        std::fclose(FWrite);
        FWrite = nullptr;
    }
    if (!FTemporary.empty()) {
        ::unlink(FTemporary.c_str());
        FTemporary.clear();
    }
}

zip_int64_t TArchiveFile::handle(void* AData, zip_uint64_t ALength, zip_source_cmd_t ACommand) {
    switch (ACommand) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_BEGIN_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS,
            -1);
    case ZIP_SOURCE_STAT: {
        struct stat info {};
        if (::stat(FPath.c_str(), &info) != 0) {
            // libzip takes a read error with ENOENT as "no archive yet".
            return fail(ZIP_ER_READ, errno);
        }
        auto* result = static_cast<zip_stat_t*>(AData);
        zip_stat_init(result);
        result->size = static_cast<zip_uint64_t>(info.st_size);
        result->mtime = info.st_mtime;
        result->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN: {
        FReadFd = ::open(FPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (FReadFd < 0) {
            return fail(ZIP_ER_OPEN, errno);
        }
        struct stat info {};
        if (::fstat(FReadFd, &info) != 0) {
            return fail(ZIP_ER_READ, errno);
        }
        if (S_ISDIR(info.st_mode)) {
            return fail(ZIP_ER_OPEN, EISDIR);
        }
        FReadSize = static_cast<std::uint64_t>(info.st_size);
        FReadOffset = 0;
        return 0;
    }
    case ZIP_SOURCE_READ: {
        const ssize_t n = ::pread(FReadFd, AData, ALength, static_cast<off_t>(FReadOffset));
        if (n < 0) {
            return fail(ZIP_ER_READ, errno);
        }
        FReadOffset += static_cast<std::uint64_t>(n);
        return n;
    }
    case ZIP_SOURCE_CLOSE:
        if (FReadFd >= 0) {
            ::close(FReadFd);
            FReadFd = -1;
        }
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
    case ZIP_SOURCE_BEGIN_WRITE: {
        discardTemporary();
        std::string pattern = temporaryPattern(FPath);
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemp(name.data());
        if (fd < 0) {
            return fail(ZIP_ER_TMPOPEN, errno);
        }
        FTemporary = name.data();
        FWrite = ::fdopen(fd, "w+b");
        if (FWrite == nullptr) {
            const int error = errno;
            ::close(fd);
            discardTemporary();
            return fail(ZIP_ER_TMPOPEN, error);
        }
        std::setvbuf(FWrite, nullptr, _IOFBF, 1 << 20);
        return 0;
    }
    case ZIP_SOURCE_WRITE:
        if (std::fwrite(AData, 1, ALength, FWrite) != ALength) {
            return fail(ZIP_ER_WRITE, errno);
        }
        return static_cast<zip_int64_t>(ALength);
    case ZIP_SOURCE_SEEK_WRITE: {
        auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, AData, ALength, &FError);
        if (args == nullptr) {
            return -1;
        }
        if (::fseeko(FWrite, static_cast<off_t>(args->offset), args->whence) != 0) {
            return fail(ZIP_ER_SEEK, errno);
        }
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t offset = ::ftello(FWrite);
        if (offset < 0) {
            return fail(ZIP_ER_TELL, errno);
        }
        return offset;
    }
    case ZIP_SOURCE_COMMIT_WRITE: {
        if (std::fflush(FWrite) != 0 || !commit(::fileno(FWrite), FTemporary, FPath)) {
            const int error = errno;
            discardTemporary();
            return fail(ZIP_ER_WRITE, error);
        }
        std::fclose(FWrite);
        FWrite = nullptr;
        FTemporary.clear();
        return 0;
    }
    case ZIP_SOURCE_ROLLBACK_WRITE:
        discardTemporary();
        return 0;
    case ZIP_SOURCE_REMOVE:
        // Written as an empty archive by the caller, never left missing.
        FRemoveRequested = true;
        return 0;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&FError, AData, ALength);
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        return fail(ZIP_ER_OPNOTSUPP, 0);
    }
}
