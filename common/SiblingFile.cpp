#include "SiblingFile.h"

#include "SystemError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

std::string nameOf(const std::string& APath) {
    const auto slash = APath.rfind('/');
    return slash == std::string::npos ? APath : APath.substr(slash + 1);
}

// Permissions of the file it replaces, or those of a new file under the umask.
mode_t modeFor(const std::string& APath) {
    struct stat info {};
    if (::stat(APath.c_str(), &info) == 0) {
        return info.st_mode & 07777;
    }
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
    return slash == 0 ? "/" : APath.substr(0, slash);
}

TSiblingFile::TSiblingFile(std::string ATarget, std::string_view ATag)
    : FTarget(std::move(ATarget)) {
    std::string pattern =
        folderOf(FTarget) + "/." + nameOf(FTarget) + '.' + std::string(ATag) + "-XXXXXX";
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

void TSiblingFile::commit(std::optional<mode_t> AMode) {
    if (::fchmod(FFd.fd(), AMode.value_or(modeFor(FTarget))) != 0 || ::fsync(FFd.fd()) != 0) {
        throw TSystemError(errno, pathText(FTarget));
    }
    if (const int error = FFd.close(); error != 0) {
        throw TSystemError(error, pathText(FTarget));
    }
    if (::rename(FPath.c_str(), FTarget.c_str()) != 0) {
        throw TSystemError(errno, pathText(FTarget));
    }
    FDone = true;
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
