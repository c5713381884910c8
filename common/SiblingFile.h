#pragma once

#include "FileDescriptor.h"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

// A file written beside its target under a hidden temporary name and put in the
// target's place only by commit(): flushed to disk, renamed over the target and
// the folder flushed, so readers see the old file or the whole new one. Removed
// when it goes without a commit.
class TSiblingFile final {
public:
    // Whether commit() waits for the data to reach the disk: an archive that replaces
    // a backup must survive a crash; a thousand extracted files need not each wait.
    enum class TCommitSync { csToDisk, csNone };

    // Creates ".<name>.<ATag>-XXXXXX" beside ATarget, the name cut short where the
    // whole would pass the system's limit; raises TSystemError.
    explicit TSiblingFile(std::string ATarget, std::string_view ATag = "tmp");
    ~TSiblingFile();
    TSiblingFile(const TSiblingFile&) = delete;
    TSiblingFile& operator=(const TSiblingFile&) = delete;

    int fd() const { return FFd.fd(); }
    const std::string& path() const { return FPath; }
    const std::string& target() const { return FTarget; }

    // Writes all of ABytes at the current offset; raises TSystemError.
    void write(std::string_view ABytes);
    // Gives the file AMode (default: the mode of the file it replaces, else 0666
    // under the umask), flushes it and renames it over the target; raises TSystemError.
    void commit(std::optional<mode_t> AMode = std::nullopt,
                TCommitSync ASync = TCommitSync::csToDisk);
    // Removes the temporary file now.
    void discard() noexcept;

    // The folder part of APath ("." for a bare name).
    static std::string folderOf(const std::string& APath);

private:
    std::string FTarget;
    std::string FPath;
    TFileDescriptor FFd;
    bool FDone = false;
};
