#pragma once

#include <optional>
#include <string>
#include <vector>

// The "/"-separated path segments at which an entry name lands inside the
// destination, or nothing when it would land outside it (absolute names, drive
// letters, ".." leading out). Backslashes are separators only in names made on
// DOS and Windows hosts (ADosName); elsewhere they are part of a file's name.
std::optional<std::vector<std::string>> safeEntryPath(const std::string& AName,
                                                      bool ADosName = false);

// Whether a link at ALinkFolder (segments below ADestination) pointing at
// ATarget stays inside ADestination once resolved, links already there
// followed.
bool linkStaysInside(const std::string& ADestination, std::vector<std::string> ALinkFolder,
                     const std::string& ATarget);

// A name holds a control character (below 0x20, or DEL).
bool hasControlCharacter(const std::string& AName);

// The path passes through something that is not a real folder.
inline constexpr int cNotAFolder = -1;

// Creates the folders of ASegments[0..ACount) below ABase, refusing to pass
// through anything that is not a real folder (a symbolic link above all), and
// leaves the last one in APath. 0, an errno value, or cNotAFolder.
int makeFolders(const std::string& ABase, const std::vector<std::string>& ASegments,
                std::size_t ACount, std::string& APath);

// ABase with ASegments joined to it by "/".
std::string joinedPath(const std::string& ABase, const std::vector<std::string>& ASegments);
