#pragma once

#include <string_view>

// Writes all of ABytes to a connected socket without raising SIGPIPE; false when
// the peer is gone.
bool sendAll(int AFd, std::string_view ABytes);
