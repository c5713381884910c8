#pragma once

#include <vector>

// Turns a complete raw Deflate stream into a piece that another stream can
// follow, as zlib's sync flush ends one: the final-block bit of its last block
// cleared and an empty stored block appended, so that it ends on a byte
// boundary. The blocks are walked to find where the last one starts and where
// the data ends. False, and AStream unchanged, when it is not a valid stream
// that ends with its last byte.
bool makeJoinable(std::vector<unsigned char>& AStream);
