#pragma once

#include "Exception.h"

#include <cstddef>
#include <string>
#include <string_view>

// The most a request body may declare it inflates to.
constexpr long long cMaxInflatedBytes = 64LL * 1024 * 1024;

// A compressed request body that cannot be read as it declares.
class TPyxZlibError final : public Exception {
public:
    using Exception::Exception;
};

// The zlib stream (RFC 1950) of ABytes at ALevel (1 to 9, or Z_DEFAULT_COMPRESSION).
std::string pyxZlibCompress(std::string_view ABytes, int ALevel);
// The ADeclared bytes the zlib stream AData inflates to. Raises TPyxZlibError when
// ADeclared is below 1 or above cMaxInflatedBytes (before inflating anything), when
// AData is not a zlib stream, gives fewer bytes, or goes on past ADeclared.
std::string pyxZlibInflate(std::string_view AData, long long ADeclared);
