#pragma once

#include <QString>

#include <optional>
#include <string_view>

// The path of a request target: the query string cut off, percent escapes decoded and
// the bytes read as UTF-8. None when an escape is broken or the bytes are not UTF-8.
// An absolute target ("http://host/path") gives its path.
std::optional<QString> decodeRequestPath(std::string_view ATarget);
