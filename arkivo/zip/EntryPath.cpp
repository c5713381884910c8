/*
 * Checks archive entry names and link targets against a destination folder, and creates folders
 * along a path. safeEntryPath folds a name into segments, dropping "." and applying "..", and
 * refuses any name that would climb out. linkStaysInside resolves a link's target part by part
 * from the link's folder, following links already on disk through lstat and readlink. makeFolders
 * creates each level in turn and refuses anything that is not a folder. joinedPath builds the
 * paths these checks examine.
 */
#include "EntryPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <deque>

bool hasControlCharacter(const std::string& AName) {
    return std::any_of(AName.begin(), AName.end(), [](char c) {
        // Bytes are compared as unsigned so that UTF-8 bytes at 0x80 and above, negative as a
        // signed char, are not counted as control characters.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

int makeFolders(const std::string& ABase, const std::vector<std::string>& ASegments,
                std::size_t ACount, std::string& APath) {
    APath = ABase;
    for (std::size_t i = 0; i < ACount; ++i) {
        APath += '/';
        APath += ASegments[i];
        struct stat info {};
        // lstat rather than stat, so a symbolic link at this level is seen as a link and fails the
        // folder check below instead of being followed.
        if (::lstat(APath.c_str(), &info) != 0) {
            if (errno != ENOENT) {
                return errno;
            }
            // EEXIST is accepted because another extraction worker may create the same folder
            // between lstat and mkdir; the second lstat then checks what is really there.
            if (::mkdir(APath.c_str(), 0777) != 0 && errno != EEXIST) {
                return errno;
            }
            if (::lstat(APath.c_str(), &info) != 0) {
                return errno;
            }
        }
        if (!S_ISDIR(info.st_mode)) {
            return cNotAFolder;
        }
    }
    return 0;
}

std::string joinedPath(const std::string& ABase, const std::vector<std::string>& ASegments) {
    std::string path = ABase;
    for (const std::string& segment : ASegments) {
        path += '/';
        path += segment;
    }
    return path;
}

std::optional<std::vector<std::string>> safeEntryPath(const std::string& AName, bool ADosName) {
    const auto separator = [ADosName](char c) {
        return c == '/' || (ADosName && c == '\\');
    };
    // A leading separator makes the name absolute.
    if (AName.empty() || separator(AName[0])) {
        return std::nullopt;
    }
    // A letter followed by a colon, as in "C:x", is refused whether or not ADosName is set.
    if (AName.size() >= 2 && AName[1] == ':' &&
        ((AName[0] >= 'A' && AName[0] <= 'Z') || (AName[0] >= 'a' && AName[0] <= 'z'))) {
        return std::nullopt;
    }
    std::vector<std::string> segments;
    std::string segment;
    // close folds the finished segment in: empty and "." are dropped, and ".." removes the
    // previous segment. A ".." with nothing to remove means the name climbs out, so false.
    // Example: "a/../b" gives {"b"}, while "a/../../b" fails at the second "..".
    const auto close = [&]() -> bool {
        if (segment == "..") {
            if (segments.empty()) {
                return false;
            }
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        segment.clear();
        return true;
    };
    for (const char c : AName) {
        if (separator(c)) {
            if (!close()) {
                return std::nullopt;
            }
        } else {
            segment += c;
        }
    }
    // The final segment has no separator after it, so it is closed here; a trailing "/" leaves an
    // empty segment, which close drops.
    if (!close()) {
        return std::nullopt;
    }
    return segments;
}

bool linkStaysInside(const std::string& ADestination, std::vector<std::string> ALinkFolder,
                     const std::string& ATarget) {
    if (ATarget.empty() || ATarget[0] == '/') {
        return false;
    }
    // pending holds the parts still to resolve, front first. A link met on the way has its own
    // target inserted in front of the remaining parts, so resolution continues through it.
    std::deque<std::string> pending;
    const auto push = [&pending](const std::string& APath) {
        std::vector<std::string> parts;
        std::string part;
        for (const char c : APath) {
            if (c == '/') {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        // The text after the last "/" is always a part, so "a/" yields "a" and an empty part,
        // which the loop skips.
        parts.push_back(part);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    };
    push(ATarget);
    std::vector<std::string>& stack = ALinkFolder;
    int hops = 0;
    while (!pending.empty()) {
        const std::string part = pending.front();
        pending.pop_front();
        if (part.empty() || part == ".") {
            continue;
        }
        // ".." may also pop the link folder's own segments; popping past the destination root
        // means the target leaves it.
        if (part == "..") {
            if (stack.empty()) {
                return false;
            }
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        // Each prefix is examined on disk; a missing path or anything but a link leaves the part
        // on the stack.
        const std::string path = joinedPath(ADestination, stack);
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
            continue;
        }
        char target[PATH_MAX];
        const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
        // More than 40 links followed, including a loop, a failed or empty readlink, or an
        // absolute target all count as leaving.
        if (++hops > 40 || length <= 0 || target[0] == '/') {
            return false;
        }
        // The link's own name is replaced by its target, which resolves relative to the folder
        // holding the link.
        stack.pop_back();
        push(std::string(target, static_cast<std::size_t>(length)));
    }
    return true;
}
