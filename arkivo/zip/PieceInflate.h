#pragma once

#include "Inflate.h"

// Inflates an entry whose table lists independent pieces: the pieces are read
// in order, inflated on AThreads threads with libdeflate and written in order,
// a few per thread in flight. True when the table fits the entry and every
// piece came out whole with the entry's size and CRC-32.
bool inflatePieces(const TEntryData& AEntry, unsigned AThreads, const TEntryInflater::TRead& ARead,
                   const TEntryInflater::TWrite& AWrite);
