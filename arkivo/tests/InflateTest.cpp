#include "Inflate.h"

#include "ArchiveFixture.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

namespace {

QByteArray deflateRaw(const QByteArray& AData) {
    z_stream stream{};
    deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(AData.size()))),
                   '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData.constData()));
    stream.avail_in = static_cast<uInt>(AData.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

std::uint32_t crcOf(const QByteArray& AData) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()),
                                            static_cast<uInt>(AData.size())));
}

// How an entry's data or its directory record is damaged.
enum class TDamage { dmNone, dmFlippedByte, dmSizePlus1, dmSizeLess1, dmCrc, dmTruncated };

struct TInflateCase {
    const char* FName;
    bool FDeflated;
    TDamage FDamage;
};

void PrintTo(const TInflateCase& ACase, std::ostream* AOut) {
    *AOut << ACase.FName;
}

// Each case runs on the whole-entry path (libdeflate) and on the streamed one (zlib).
class EntryInflater : public ::testing::TestWithParam<std::tuple<TInflateCase, bool>> {};

} // namespace

TEST_P(EntryInflater, ChecksDataSizeAndCrc) {
    const auto& [param, whole] = GetParam();
    const QByteArray original = textBytes(30000); // about 1.5 MB, several read chunks
    QByteArray stored = param.FDeflated ? deflateRaw(original) : original;
    TEntryData entry{param.FDeflated, static_cast<std::uint64_t>(stored.size()),
                     static_cast<std::uint64_t>(original.size()), crcOf(original)};
    switch (param.FDamage) {
    case TDamage::dmNone:
        break;
    case TDamage::dmFlippedByte:
        stored[stored.size() / 2] = static_cast<char>(stored[stored.size() / 2] ^ 0x21);
        break;
    case TDamage::dmSizePlus1:
        ++entry.FSize;
        break;
    case TDamage::dmSizeLess1:
        --entry.FSize;
        break;
    case TDamage::dmCrc:
        entry.FCrc ^= 1;
        break;
    case TDamage::dmTruncated:
        stored.chop(100);
        break;
    }

    qsizetype at = 0;
    QByteArray written;
    TEntryInflater inflater(whole ? TEntryInflater::cWholeEntry : 0);
    const bool ok = inflater.run(
        entry,
        [&](unsigned char* AData, std::size_t ALength) -> std::int64_t {
            const auto n = std::min<qsizetype>(static_cast<qsizetype>(ALength), stored.size() - at);
            std::copy_n(stored.constData() + at, n, reinterpret_cast<char*>(AData));
            at += n;
            return n;
        },
        [&](const unsigned char* AData, std::size_t ALength) {
            written.append(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ALength));
            return true;
        });

    if (param.FDamage == TDamage::dmNone) {
        EXPECT_TRUE(ok);
        EXPECT_TRUE(written == original);
    } else {
        EXPECT_FALSE(ok);
        if (whole && param.FDeflated) {
            EXPECT_TRUE(written.isEmpty())
                << "a damaged entry wrote " << written.size() << " bytes";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Damage, EntryInflater,
    ::testing::Combine(
        ::testing::Values(TInflateCase{"Deflated", true, TDamage::dmNone},
                          TInflateCase{"DeflatedFlippedByte", true, TDamage::dmFlippedByte},
                          TInflateCase{"DeflatedSizePlus1", true, TDamage::dmSizePlus1},
                          TInflateCase{"DeflatedSizeLess1", true, TDamage::dmSizeLess1},
                          TInflateCase{"DeflatedCrc", true, TDamage::dmCrc},
                          TInflateCase{"DeflatedTruncated", true, TDamage::dmTruncated},
                          TInflateCase{"Stored", false, TDamage::dmNone},
                          TInflateCase{"StoredFlippedByte", false, TDamage::dmFlippedByte},
                          TInflateCase{"StoredSizeLess1", false, TDamage::dmSizeLess1},
                          TInflateCase{"StoredTruncated", false, TDamage::dmTruncated}),
        ::testing::Bool()),
    [](const auto& AInfo) {
        return std::string(std::get<0>(AInfo.param).FName) +
               (std::get<1>(AInfo.param) ? "Whole" : "Streamed");
    });
