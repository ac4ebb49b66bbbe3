// The request direction of a tunnel: base64 text cut anywhere, decoded into
// RTSP requests.
#include "Rtsp/Server/RtspOverHttpSeparator.h"

#include "Utils/Base64.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Ostrel::Flumen::CBase64StreamDecoder;
using Ostrel::Flumen::CRtspOverHttpSeparator;

namespace {

// Checks the tunnel's request path in two layers. The first tests drive the base64 decoder alone,
// giving it text in pieces and comparing the joined output. The rest go through the separator:
// text is copied into the buffer it lends out, a cut is asked for, and the frames it reports are
// collected as request strings. This encoder builds the input for those, so expected requests can
// be written as plain RTSP.
std::string encode(const std::string& plain)
{
    std::string text(static_cast<size_t>(Utils::base64EncodeLen(static_cast<int>(plain.size()))) + 1, '\0');
    const int n = Utils::base64Encode(text.data(), static_cast<int>(text.size()), plain.data(),
                                      static_cast<int>(plain.size()));
    // The spare byte and any unused room are cut off here, so no trailing NUL reaches the decoder
    // as input. A result of zero or less gives an empty string.
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

// Feeds the pieces one call each; the decoded text, or "<error>".
std::string decodePieces(const std::vector<std::string>& pieces)
{
    // One decoder serves all the pieces, because it has to carry an unfinished group from one call
    // to the next. With "T1BU", "S", "U9O", "Uw==" the second group is only complete after the
    // third call.
    CBase64StreamDecoder decoder;
    std::string out;
    for (const std::string& piece : pieces) {
        // Sized for this piece alone; the n bytes written are appended before the next round makes
        // a new buffer.
        std::vector<uint8_t> buffer(CBase64StreamDecoder::maxDecodedLength(piece.size()));
        const int n = decoder.decode(reinterpret_cast<const uint8_t*>(piece.data()), piece.size(), buffer.data(),
                                     buffer.size());
        if (n < 0) {
            return "<error>";
        }
        out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
    }
    return out;
}

struct DecodeCase {
    const char* name;
    std::vector<std::string> pieces;
    std::string expected;
};

TEST(Base64StreamDecoder, DecodesTextCutAnywhere)
{
    // Padding ends a block, not the stream: "YQ==YWI=YWJj" gives "a", "ab" and "abc", joined as
    // "aababc". The two NUL cases pass a length of 5 because a string built from the bare literal
    // would stop at the NUL and never test it.
    const std::vector<DecodeCase> cases = {
        {"whole groups", {"T1BUSU9OUw=="}, "OPTIONS"},
        {"cut inside a group", {"T1BU", "S", "U9O", "Uw=="}, "OPTIONS"},
        {"cut between the two pads", {"T1BUSU9OUw=", "="}, "OPTIONS"},
        {"one pad", {"YWI="}, "ab"},
        {"blocks one after the other", {"YQ==YWI=YWJj"}, "aababc"},
        {"line breaks are skipped", {"T1BU\r\nSU9O", "\nUw==\r\n"}, "OPTIONS"},
        {"a NUL at the end of a read", {std::string("YWJj\0", 5)}, "abc"},
        {"a NUL inside the text", {std::string("YW\0Jj", 5)}, "<error>"},
        {"characters outside the alphabet", {"YW*j"}, "<error>"},
        {"padding too early", {"Y=Jj"}, "<error>"},
        {"data after a lone pad", {"YW=j"}, "<error>"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(decodePieces(c.pieces), c.expected) << c.name;
    }
}

TEST(Base64StreamDecoder, NeverWritesBeyondTheRoomGiven)
{
    CBase64StreamDecoder decoder;
    uint8_t out[2] = {};
    // "YWJj" decodes to the three bytes "abc", one more than the room of two, so the call must
    // fail instead of writing a shortened result.
    EXPECT_EQ(decoder.decode(reinterpret_cast<const uint8_t*>("YWJj"), 4, out, sizeof(out)), -1);
}

class TunnelSeparator : public testing::Test {
protected:
    // Puts text into the separator and cuts; the requests cut so far are
    // appended to `requests`. The result of the cut.
    int feed(const std::string& text)
    {
        int room = 0;
        uint8_t* space = separator.getBuffer(room);
        // The -2 comes from this helper, not from the separator, and means the text did not fit
        // into the space lent out.
        if (space == nullptr || room < static_cast<int>(text.size())) {
            return -2;
        }
        std::memcpy(space, text.data(), text.size());
        int result = separator.separate(static_cast<unsigned>(text.size()));
        // One read can hold several requests, so cutting goes on until nothing more comes out. A
        // negative result ends the loop and is returned, while requests cut before it stay in the
        // list.
        while (result >= 0) {
            int count = 0;
            auto* frames = separator.getFrames(count);
            for (int i = 0; i < count; ++i) {
                // Only frames tagged -1 are kept as requests. Their bytes are copied into strings
                // here, before the next cut is asked for.
                if (frames[i].tag == -1) {
                    requests.emplace_back(reinterpret_cast<const char*>(frames[i].frame.getBuffer()),
                                          frames[i].frame.size());
                }
            }
            // A count of zero with bytes still held means an incomplete request. Without this test
            // the loop would ask for the same cut for ever.
            if (count == 0 || separator.isBufferEmpty()) {
                break;
            }
            // Zero new bytes: this only cuts further into what the separator already holds.
            result = separator.separate(0);
        }
        return result;
    }

    CRtspOverHttpSeparator separator;
    std::vector<std::string> requests;
};

TEST_F(TunnelSeparator, RequestSplitAcrossReadsIsCutOnceComplete)
{
    const std::string request = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string text = encode(request);
    // Neither cut falls on a group boundary. The first 7 characters are one group and three
    // characters over; after 17 there are four groups and one over, so 12 of the 31 request bytes
    // can be decoded and no request may appear yet.
    ASSERT_GE(feed(text.substr(0, 7)), 0);
    ASSERT_GE(feed(text.substr(7, 10)), 0);
    EXPECT_TRUE(requests.empty());
    ASSERT_GE(feed(text.substr(17)), 0);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], request);
}

TEST_F(TunnelSeparator, EachRequestItsOwnBlock)
{
    const std::string first = "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    const std::string second = "GET_PARAMETER rtsp://h/x RTSP/1.0\r\nCSeq: 2\r\n\r\n";
    // The first request is 31 bytes long, so its text ends in "==". The decoder has to go on past
    // that padding and the line break to reach the second request in the same read.
    ASSERT_GE(feed(encode(first) + "\r\n" + encode(second)), 0);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], first);
    EXPECT_EQ(requests[1], second);
}

TEST_F(TunnelSeparator, GarbageIsAnErrorNotAStall)
{
    EXPECT_LT(feed("this is not base64 at all!"), 0);
    // Valid base64 of bytes that are not RTSP is refused by the RTSP cut.
    CRtspOverHttpSeparator other;
    int room = 0;
    uint8_t* space = other.getBuffer(room);
    // Six bytes make exactly two groups without padding, so the text itself decodes without an
    // error.
    const std::string text = encode(std::string("\x01\x02\x03\x04\x05\x06", 6));
    ASSERT_NE(space, nullptr);
    std::memcpy(space, text.data(), text.size());
    EXPECT_LT(other.separate(static_cast<unsigned>(text.size())), 0);
}

TEST_F(TunnelSeparator, MoreThanTheBufferHoldsIsRefused)
{
    // Nothing was written to the buffer first, so the byte count alone has to cause the refusal.
    EXPECT_LT(separator.separate(CRtspOverHttpSeparator::receiveBufferSize + 1), 0);
}

} // namespace
