/*
 * Replaces a file in one step. The constructor creates a uniquely named temporary beside the
 * target, and write() appends bytes to it. commit() sets the mode, optionally syncs, closes the
 * file and renames it over the target. FDone marks that the temporary has been renamed or removed,
 * so discard(), also run by the destructor, deletes it only when no commit reached the rename.
 */
#include "SiblingFile.h"

#include "SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

std::string nameOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// "." + name + "." + tag + "-XXXXXX" within NAME_MAX bytes: the name is cut at a
// UTF-8 character boundary when the whole would be longer.
std::string temporaryName(const std::string& AName, std::string_view ATag) {
    const std::string suffix = '.' + std::string(ATag) + "-XXXXXX";
    // The 1 is the leading dot; with tag "tmp" the suffix ".tmp-XXXXXX" is 11 bytes, which leaves
    // NAME_MAX - 12 bytes for the name.
    const std::size_t room = NAME_MAX - 1 - suffix.size();
    std::size_t length = std::min(AName.size(), room);
    // A cut that lands on a UTF-8 continuation byte (10xxxxxx) moves back to the start of that
    // character, so no character is split.
    while (length > 0 && length < AName.size() &&
           (static_cast<unsigned char>(AName[length]) & 0xC0) == 0x80) {
        --length;
    }
    return '.' + AName.substr(0, length) + suffix;
}

// Permissions of the file it replaces, or those of a new file under the umask.
mode_t modeFor(const std::string& APath) {
    struct stat info {};
    if (::stat(APath.c_str(), &info) == 0) {
        return info.st_mode & 07777;
    }
    // The umask can only be read by setting it, so it is set back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

QString pathText(const std::string& APath) {
    return QString::fromStdString(APath);
}

} // namespace

std::string TSiblingFile::folderOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // For "/a" the folder is "/", for "a" it is ".", and for "x/y/z" it is "x/y".
    return slash == 0 ? "/" : APath.substr(0, slash);
}

TSiblingFile::TSiblingFile(std::string ATarget, std::string_view ATag)
    : FTarget(std::move(ATarget)) {
    std::string pattern = folderOf(FTarget) + '/' + temporaryName(nameOf(FTarget), ATag);
    // mkostemp replaces the six X's with a unique text and creates the file exclusively.
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        throw TSystemError(errno, pathText(FTarget));
    }
    FFd.reset(fd);
    FPath = std::move(pattern);
}

TSiblingFile::~TSiblingFile() {
    discard();
}

void TSiblingFile::write(std::string_view ABytes) {
    while (!ABytes.empty()) {
        // A short write is not an error: the loop resumes after the bytes already written, and
        // EINTR repeats the same call.
        const ssize_t written = ::write(FFd.fd(), ABytes.data(), ABytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            throw TSystemError(errno, pathText(FTarget));
        }
        ABytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

void TSiblingFile::commit(std::optional<mode_t> AMode, TCommitSync ASync) {
    const bool toDisk = ASync == TCommitSync::csToDisk;
    if (::fchmod(FFd.fd(), AMode.value_or(modeFor(FTarget))) != 0 ||
        (toDisk && ::fsync(FFd.fd()) != 0)) {
        throw TSystemError(errno, pathText(FTarget));
    }
    if (const int error = FFd.close(); error != 0) {
        throw TSystemError(error, pathText(FTarget));
    }
    if (::rename(FPath.c_str(), FTarget.c_str()) != 0) {
        throw TSystemError(errno, pathText(FTarget));
    }
    // A throw before this point leaves FDone false, so the destructor removes the temporary; after
    // it, nothing is unlinked.
    FDone = true;
    if (!toDisk) {
        return;
    }
    const TFileDescriptor folder(
        ::open(folderOf(FTarget).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.valid()) {
        ::fsync(folder.fd());
    }
}

void TSiblingFile::discard() noexcept {
    FFd.reset();
    if (!FDone && !FPath.empty()) {
        ::unlink(FPath.c_str());
    }
    FDone = true;
}
