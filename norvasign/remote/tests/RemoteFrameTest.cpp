/*
 * Tests the frame format through encodeFrame, the incremental TFrameReader and inflateMessage. A
 * frame is a 4-byte big-endian length, one flag byte (0 plain, 1 zlib) and the payload, and the
 * length counts the flag byte plus the payload. The tests check the compression threshold, that
 * the reader yields the same messages however the stream is split, and that each broken frame
 * stops the reader with its own TFrameError after earlier frames are out.
 */
#include "RemoteFrame.h"

#include "RemoteTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds a header by hand so broken lengths and flags can be written; header(10, 0) gives the
// bytes 0, 0, 0, 10, 0.
std::string header(std::uint32_t ALength, unsigned char AFlags) {
    return {static_cast<char>(ALength >> 24), static_cast<char>(ALength >> 16),
            static_cast<char>(ALength >> 8), static_cast<char>(ALength), static_cast<char>(AFlags)};
}

// Collects messages until next returns an empty optional, which happens when no whole frame is
// left or the reader has stopped.
std::vector<std::string> drain(TFrameReader& AReader) {
    std::vector<std::string> messages;
    while (auto message = AReader.next())
        messages.push_back(*message);
    return messages;
}

} // namespace

TEST(RemoteFrame, SenderCompressesExactlyAboveTheThreshold) {
    const std::string plain(1024, 'a');
    const std::string larger(1025, 'a');
    // A 1024-byte message stays plain, and its length is 1025: the payload plus the flag byte.
    EXPECT_EQ(encodeFrame(plain), header(1025, 0) + plain);
    const std::string compressed = encodeFrame(larger);
    // The length excludes its own 4 bytes.
    EXPECT_EQ(compressed.substr(0, 5),
              header(static_cast<std::uint32_t>(compressed.size() - 4), 1));
    EXPECT_LT(compressed.size(), larger.size());
    EXPECT_EQ(static_cast<unsigned char>(compressed[5]), 0x78) << "a zlib header (RFC 1950)";
}

TEST(RemoteFrame, ReaderTakesBothFormsInAnyPiecesAndOrder) {
    const std::string big(5000, 'x');
    // Mixes a tiny zlib frame with a 5000-byte plain one, so the reader must follow the flag byte
    // and not the size.
    const std::string stream = encodeFrame("first") + rawFrame(cFlagZlib, deflateMessage("tiny")) +
                               encodeFrame(big) + rawFrame(cFlagPlain, big) + encodeFrame("");
    const std::vector<std::string> expected{"first", "tiny", big, big, ""};

    TFrameReader whole;
    whole.feed(stream);
    EXPECT_EQ(drain(whole), expected);

    TFrameReader bytewise;
    std::vector<std::string> got;
    // One byte per feed, drained each time, checks that partial headers and payloads are kept
    // between feeds.
    for (char byte : stream) {
        bytewise.feed(std::string_view(&byte, 1));
        for (auto& message : drain(bytewise))
            got.push_back(message);
    }
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(bytewise.inFrame());
    EXPECT_EQ(bytewise.error(), TFrameError::feNone);
}

struct TBrokenCase {
    const char* FName;
    std::string FBytes;
    TFrameError FError;
};

// A small message limit keeps the over-limit cases quick; the transport tests use the real one.
constexpr std::size_t cSmallLimit = 1024 * 1024;

class RemoteFrameBroken : public testing::TestWithParam<TBrokenCase> {};

// "before" comes out but "after" does not, and a later feed yields nothing: once an error is set,
// the reader stays stopped.
TEST_P(RemoteFrameBroken, StopsAtTheBrokenFrameAfterDeliveringEarlierOnes) {
    TFrameReader reader(cSmallLimit);
    reader.feed(encodeFrame("before") + GetParam().FBytes + encodeFrame("after"));
    EXPECT_EQ(drain(reader), std::vector<std::string>{"before"});
    EXPECT_EQ(reader.error(), GetParam().FError);
    reader.feed(encodeFrame("later"));
    EXPECT_FALSE(reader.next().has_value());
}

std::string truncatedZlib() {
    std::string stream = deflateMessage(std::string(3000, 'q'));
    stream.pop_back();
    return rawFrame(cFlagZlib, stream);
}

// header(cSmallLimit + 2, 0) announces a payload one byte over the limit. A zlib payload gets
// cMaxPayload - cMaxMessage more room, and the compressed row overshoots that by one byte as well.
// A length of 0 lacks even the flag byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RemoteFrameBroken,
    testing::Values(
        TBrokenCase{"EmptyLength", header(0, 0), TFrameError::feEmptyFrame},
        TBrokenCase{"UnknownFlags", header(2, 2) + "x", TFrameError::feUnknownFlags},
        // Judged from the header alone: no payload follows.
        TBrokenCase{"PlainOverLimit", header(cSmallLimit + 2, 0), TFrameError::feTooLong},
        TBrokenCase{"CompressedOverLimit", header(cSmallLimit + (cMaxPayload - cMaxMessage) + 2, 1),
                    TFrameError::feTooLong},
        TBrokenCase{"LengthAllOnes", header(0xFFFFFFFF, 0), TFrameError::feTooLong},
        TBrokenCase{"NotZlib", rawFrame(cFlagZlib, "plain text"), TFrameError::feBadZlib},
        TBrokenCase{"TruncatedZlib", truncatedZlib(), TFrameError::feBadZlib},
        TBrokenCase{"GarbageAfterZlib", rawFrame(cFlagZlib, deflateMessage("ok") + "!"),
                    TFrameError::feBadZlib},
        TBrokenCase{"ZlibBomb", rawFrame(cFlagZlib, zeroBomb(cSmallLimit + 1)),
                    TFrameError::feInflatedTooLong}),
    [](const auto& AInfo) { return std::string(AInfo.param.FName); });

TEST(RemoteFrame, MessageExactlyAtTheLimitInflates) {
    TFrameError error = TFrameError::feNone;
    // Exactly cSmallLimit inflates, while the bomb of cSmallLimit + 1 above fails, so the limit is
    // inclusive.
    const auto message = inflateMessage(zeroBomb(cSmallLimit), cSmallLimit, error);
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->size(), cSmallLimit);
}

TEST(RemoteFrame, InFrameOnceAFrameHasBegun) {
    TFrameReader reader;
    // Two header bytes already make inFrame true. It turns false once the 9-byte payload completes
    // the frame, whose length 10 also covers the flag byte.
    reader.feed(header(10, 0).substr(0, 2));
    EXPECT_TRUE(reader.inFrame());
    reader.feed(header(10, 0).substr(2) + "123456789");
    EXPECT_FALSE(reader.inFrame());
    EXPECT_EQ(reader.next().value(), "123456789");
}
