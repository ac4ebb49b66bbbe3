// The FLV transformat and media adapter byte for byte, the port-reuse probe,
// the WebSocket control reader, the component's settings and the names of
// the codes that cross the interfaces.
#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/HttpFlvSvr.h"
#include "Http/HttpFlv/MediaAdapter/HttpFlvMediaAdapter.h"
#include "Http/HttpFlv/Server/FlvWebSocketReader.h"
#include "Http/HttpFlv/Server/HttpFlvSvrImpl.h"
#include "Http/HttpFlv/Server/HttpSession.h"
#include "Http/HttpFlv/StreamSource/HttpFlvLiveStreamSource.h"
#include "Http/HttpFlv/Transformat/OX2FlvTransformat.h"
#include "Component/Component.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include "system/ChildProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include <chrono>

#include <cstring>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

using Bytes = std::vector<uint8_t>;

// Video is track 0 and audio track 1, the indices the tests pass to put(). The audio section names
// only codec, rate and channel count and has no fmtp line, so the AAC configuration the tests
// expect has to be derived from "48000/1".
const char* h264AacSdp =
    "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\na=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 MPEG4-GENERIC/48000/1\r\na=control:trackID=1\r\n";

// The video section is the same as above. The caller's text must be a whole audio section with its
// own line ends, because it is appended as it stands.
std::string sdpWithAudio(const char* audio)
{
    return std::string("v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\n"
                       "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                       "a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAHpWoKA9k,aM48gA==\r\n") +
           audio;
}

// The frame has a type and a filled payload but no private header. The media adapter takes such
// frames, while the transformat refuses them.
Corsa::CMediaFrame frameOf(int type, size_t size, uint8_t fill = 0x11)
{
    Corsa::CMediaFrame f(size);
    Bytes bytes(size, fill);
    // Content comes from append() alone: the size given to the constructor does not count towards
    // size(), as the later checks on out.size() show.
    f.append(bytes.data(), bytes.size());
    f.setType(type);
    return f;
}

// Joins extension head and payload in the order they go on the wire. The adapter puts tag and
// WebSocket heads in the extension head, so getBuffer() alone would miss them.
Bytes bytesOf(const Corsa::CMediaFrame& f)
{
    Bytes out;
    if (f.hasExtHead())
        out.assign(f.getExtHead().getBuffer(), f.getExtHead().getBuffer() + f.getExtHead().size());
    out.insert(out.end(), f.getBuffer(), f.getBuffer() + f.size());
    return out;
}

// Compares raw bytes, so a text with zeros in it works as long as its std::string was built with
// an explicit length.
bool contains(const Bytes& b, const std::string& text)
{
    return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// The AMF0 number after a key of the metadata; -1 when the key is absent.
double metaNumber(const Bytes& b, const std::string& key)
{
    auto it = std::search(b.begin(), b.end(), key.begin(), key.end());
    // Behind the key there must be nine more bytes: the AMF0 marker, which is 0 for a number, and
    // an eight-byte double. A key followed by another type therefore gives -1 as well.
    if (it == b.end() || b.end() - it < static_cast<long>(key.size() + 9) || it[key.size()] != 0)
        return -1;
    // AMF0 doubles are big-endian, so the bits are shifted together byte by byte, whatever the
    // host's order. For 7 the bytes are 40 1C 00 00 00 00 00 00.
    uint64_t bits = 0;
    for (int i = 1; i <= 8; ++i)
        bits = (bits << 8) | it[key.size() + i];
    double value;
    // Copying the bits is the well-defined way to read them as a double; a pointer cast would
    // break the aliasing rules.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The caller owns the adapter even when setParameter() fails, and reads the outcome from result.
// The tests therefore wrap the pointer in a unique_ptr before they look at result.
CHttpFlvMediaAdapter* adapterFor(const std::string& sdp, bool webSocket, int& result)
{
    auto* adapter = new CHttpFlvMediaAdapter();
    // The record and the parameter built on it live only until this function returns.
    Corsa::TransformatParameterEx record;
    record.text = sdp;
    CHttpFlvMediaAdapterParameter param(record, webSocket);
    result = adapter->setParameter(&param);
    return adapter;
}

// Follows one adapter through its states: closed until a key frame, then open for video, then open
// for audio once the AAC header has gone out with the first audio frame.
TEST(HttpFlvAdapter, KeyFrameGetsFileHeaderMetadataAndSequenceHeaderAndAudioGetsAacHeader)
{
    int result = -1;
    std::unique_ptr<CHttpFlvMediaAdapter> adapter(adapterFor(h264AacSdp, false, result));
    ASSERT_EQ(result, 0);
    Corsa::CMediaFrame out;
    auto p = frameOf('P', 30);
    auto a = frameOf('A', 20);
    // What a sender may write without handing it to the adapter: nothing
    // before a medium's start is out, then every tag of that medium.
    auto passes = [&](bool video) { return adapter->passesUnchanged(video); };
    // passesUnchanged() answers with a bit mask. The checks below join two answers with | to prove
    // that both are empty and with & to prove that both are full.
    constexpr uint32_t all = Corsa::IMediaAdapterPassing::allDataTypes;
    EXPECT_EQ(passes(true), 0u);
    EXPECT_EQ(adapter->put(0, p), -1) << "nothing before the first key frame";
    EXPECT_EQ(adapter->put(1, a), -1);
    // A refused put() leaves nothing behind that get() could hand out.
    EXPECT_EQ(adapter->get(0, out), -1);
    EXPECT_EQ(passes(true) | passes(false), 0u);

    auto key = frameOf('I', 40);
    ASSERT_EQ(adapter->put(0, key), 1);
    ASSERT_EQ(adapter->get(0, out), 1);
    const Bytes first = bytesOf(out);
    // Signature, version 1, flags 5 (4 for audio plus 1 for video) and header size 9 as four
    // bytes, then the zero size of the tag before the first. The closing 18 is already the type of
    // the script data tag.
    const Bytes head = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0, 18};
    ASSERT_GE(first.size(), head.size());
    EXPECT_TRUE(std::equal(head.begin(), head.end(), first.begin()));
    // 13 is the 9-byte file header plus the 4-byte previous-tag size, and 11 is the tag header, so
    // index 24 is the first byte of the script tag's body.
    EXPECT_EQ(first[13 + 11], 0x02) << "body starts with the AMF0 string";
    EXPECT_TRUE(contains(first, "onMetaData"));
    // FLV's own codec numbers: 7 is AVC and 10 is AAC.
    EXPECT_EQ(metaNumber(first, "videocodecid"), 7);
    EXPECT_EQ(metaNumber(first, "audiocodecid"), 10);
    EXPECT_EQ(metaNumber(first, "audiosamplerate"), 48000);
    // The frame's own bytes close the buffer, behind the AVC sequence header.
    EXPECT_TRUE(std::equal(first.end() - 40, first.end(), Bytes(40, 0x11).begin()));
    // 0x17 is key frame (1) and AVC (7) in one byte, the next 0 marks a sequence header, three
    // zeros are the composition time and 1 is the version of the decoder configuration. The length
    // 6 is needed because the literal would otherwise end at its first zero.
    EXPECT_TRUE(contains(first, std::string("\x17\x00\x00\x00\x00\x01", 6)));
    EXPECT_EQ(out.getType(), 'I');
    EXPECT_EQ(passes(true), all);
    EXPECT_EQ(passes(false), 0u) << "the AAC header is still to go";

    auto audio = frameOf('A', 10);
    ASSERT_EQ(adapter->put(1, audio), 1);
    ASSERT_EQ(adapter->get(1, out), 1);
    const Bytes aac = bytesOf(out);
    // Tag type 8, body size 4, zero time and stream id, the body AF 00 11 88, then the
    // previous-tag size 11 + 4 = 15. The bits of 11 88 read 00010 0011 0001 000: AAC LC, rate
    // index 3 for 48000 Hz, one channel.
    const Bytes aacHead = {8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xAF, 0x00, 0x11, 0x88, 0, 0, 0, 0x0F};
    ASSERT_EQ(aac.size(), aacHead.size() + 10);
    EXPECT_TRUE(std::equal(aacHead.begin(), aacHead.end(), aac.begin()));
    EXPECT_EQ(passes(false), all);

    auto later = frameOf('A', 10);
    ASSERT_EQ(adapter->put(1, later), 1);
    ASSERT_EQ(adapter->get(1, out), 1);
    EXPECT_EQ(out.size(), 10u) << "start data goes once";
    // Once the headers are out the adapter hands on the same buffer instead of copying it, which
    // sharesWith() proves where comparing bytes could not.
    EXPECT_TRUE(out.sharesWith(later)) << "passed on as given";
    EXPECT_EQ(passes(true) & passes(false), all);

    // Over WebSocket every tag gets a frame head of its own.
    std::unique_ptr<CHttpFlvMediaAdapter> ws(adapterFor(h264AacSdp, true, result));
    ASSERT_EQ(result, 0);
    auto wsKey = frameOf('I', 40);
    ASSERT_EQ(ws->put(0, wsKey), 1);
    ASSERT_EQ(ws->get(0, out), 1);
    // The mask stays empty even after the key frame: a sender that went round the adapter would
    // leave out the WebSocket head.
    EXPECT_EQ(ws->passesUnchanged(true) | ws->passesUnchanged(false), 0u);
}

// The stream's start goes without any frame (a player's first bytes need no
// key frame): file header, metadata and both sequence headers in one
// buffer, over WebSocket in one binary frame; the key frame then passes
// without a start of its own, and still nothing goes before it.
TEST(HttpFlvAdapter, StartDataNeedsNoFrameAndTheFirstKeyFrameCarriesNone)
{
    for (const bool webSocket : {false, true}) {
        SCOPED_TRACE(webSocket ? "websocket" : "http");
        int result = -1;
        std::unique_ptr<CHttpFlvMediaAdapter> adapter(adapterFor(h264AacSdp, webSocket, result));
        ASSERT_EQ(result, 0);
        Corsa::CMediaFrame start;
        // Taken before any put(), so everything in this buffer comes from the SDP alone.
        ASSERT_EQ(adapter->takeStartData(start), 0);
        Bytes bytes = bytesOf(start);
        if (webSocket) {
            ASSERT_GE(bytes.size(), 4u);
            EXPECT_EQ(bytes[0], 0x82) << "one binary frame";
            // The second byte is the length itself up to 125; 126 announces two length bytes and
            // 127 eight. Server frames are unmasked, so no mask bit has to be removed first.
            const size_t head = bytes[1] == 126 ? 4 : bytes[1] == 127 ? 10 : 2;
            // The eight-byte form gives 0 here and so fails the next check: the start data is
            // expected to fit the shorter forms.
            const size_t length = head == 2 ? bytes[1] : head == 4 ? (size_t(bytes[2]) << 8) | bytes[3] : 0;
            // The declared length must reach exactly to the end of the buffer, which rules out a
            // second frame behind the first.
            EXPECT_EQ(length, bytes.size() - head);
            // With the WebSocket head cut off, the remaining checks are the same for both
            // transports.
            bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(head));
        }
        const Bytes fileHead = {'F', 'L', 'V', 1, 5, 0, 0, 0, 9, 0, 0, 0, 0, 18};
        ASSERT_GE(bytes.size(), fileHead.size());
        EXPECT_TRUE(std::equal(fileHead.begin(), fileHead.end(), bytes.begin()));
        EXPECT_TRUE(contains(bytes, "onMetaData"));
        EXPECT_TRUE(contains(bytes, std::string("\x17\x00\x00\x00\x00\x01", 6))) << "AVC sequence header";
        const Bytes aacHead = {8, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0xAF, 0x00, 0x11, 0x88, 0, 0, 0, 0x0F};
        EXPECT_TRUE(std::equal(aacHead.begin(), aacHead.end(), bytes.end() - static_cast<long>(aacHead.size())))
            << "the AAC sequence header closes it";

        Corsa::CMediaFrame out;
        auto p = frameOf('P', 30);
        // Having taken the start data does not open the video: a P frame still has no picture to
        // build on.
        EXPECT_EQ(adapter->put(0, p), -1) << "nothing before the first key frame";
        auto key = frameOf('I', 40);
        ASSERT_EQ(adapter->put(0, key), 1);
        ASSERT_EQ(adapter->get(0, out), 1);
        const Bytes frame = bytesOf(out);
        // The 40 bytes are below 126, so over WebSocket the head takes two bytes and the total is
        // 42.
        EXPECT_EQ(frame.size(), 40u + (webSocket ? 2u : 0u)) << "the key frame alone";
        auto audio = frameOf('A', 10);
        ASSERT_EQ(adapter->put(1, audio), 1);
        ASSERT_EQ(adapter->get(1, out), 1);
        EXPECT_EQ(bytesOf(out).size(), 10u + (webSocket ? 2u : 0u)) << "the audio frame alone";
        // Left out for WebSocket, where each frame still needs its head.
        if (!webSocket) {
            EXPECT_EQ(adapter->passesUnchanged(true) & adapter->passesUnchanged(false),
                      Corsa::IMediaAdapterPassing::allDataTypes);
        }
    }
}

// Shows how an audio codec other than AAC is described: the metadata keeps the sample rate but has
// no numeric audiocodecid, and an unsupported rate makes setParameter() fail.
TEST(HttpFlvAdapter, AudioCodecsOfTheMetadata)
{
    int result = -1;
    std::unique_ptr<CHttpFlvMediaAdapter> pcmu(
        adapterFor(sdpWithAudio("m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n"), false, result));
    ASSERT_EQ(result, 0);
    auto key = frameOf('I', 8);
    ASSERT_EQ(pcmu->put(0, key), 1);
    Corsa::CMediaFrame out;
    ASSERT_EQ(pcmu->get(0, out), 1);
    // -1 is metaNumber()'s answer for a missing key, not a value in the metadata.
    EXPECT_EQ(metaNumber(bytesOf(out), "audiocodecid"), -1);
    EXPECT_EQ(metaNumber(bytesOf(out), "audiosamplerate"), 8000);

    std::unique_ptr<CHttpFlvMediaAdapter> wide(
        adapterFor(sdpWithAudio("m=audio 0 RTP/AVP 8\r\na=rtpmap:8 PCMA/16000\r\n"), false, result));
    EXPECT_EQ(result, -1) << "G.711 only at 8000 Hz";
}

TEST(HttpFlvAdapter, WebSocketFrameHeadsOfEachLengthForm)
{
    int result = -1;
    std::unique_ptr<CHttpFlvMediaAdapter> adapter(adapterFor(h264AacSdp, true, result));
    ASSERT_EQ(result, 0);
    // The first key frame carries the start data, so it is put and fetched first; the P frames
    // after it then show a WebSocket head and nothing else.
    auto key = frameOf('I', 8);
    Corsa::CMediaFrame out;
    ASSERT_EQ(adapter->put(0, key), 1);
    ASSERT_EQ(adapter->get(0, out), 1);
    // One payload size for each form: 100 is 0x64 and fits the second byte, 1000 is 0x03E8 behind
    // the mark 126 (0x7E), and 70000 is 0x11170 in eight bytes behind the mark 127 (0x7F).
    struct Case {
        size_t size;
        Bytes head;
    } cases[] = {{100, {0x82, 0x64}},
                 {1000, {0x82, 0x7E, 0x03, 0xE8}},
                 {70000, {0x82, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x11, 0x70}}};
    for (const Case& c : cases) {
        auto p = frameOf('P', c.size);
        ASSERT_EQ(adapter->put(0, p), 1);
        ASSERT_EQ(adapter->get(0, out), 1);
        ASSERT_TRUE(out.hasExtHead()) << c.size;
        const Bytes head(out.getExtHead().getBuffer(), out.getExtHead().getBuffer() + out.getExtHead().size());
        EXPECT_EQ(head, c.head) << c.size;
        // The head lies in the extension head, so the frame's own size stays that of the payload.
        EXPECT_EQ(out.size(), c.size);
    }
}

// Reads real frames from a clip, because the transformat needs the private header that frameOf()
// does not write. Each test gets a fresh fixture and so its own copy of the frames.
class HttpFlvTransformat : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty())
            FLUMEN_SKIP_OR_FAIL() << "test media missing";
        std::string error;
        ASSERT_TRUE(TestSupport::readMediaFrames(clip, m_frames, error, 60)) << error;
    }
    std::vector<Corsa::CMediaFrame> m_frames;
};

// Puts and gets each frame in turn and takes the tag apart by hand, so that sizes, times and codec
// bytes are checked against the FLV layout and not against the code that wrote them.
TEST_F(HttpFlvTransformat, OneWholeTagPerFrameWithTimesFromEachKindsFirstFrame)
{
    COX2FlvTransformat t(0, 11);
    Corsa::TransformatParameterEx sdp;
    sdp.text = h264AacSdp;
    ASSERT_EQ(t.setParameter(&sdp), 0);
    EXPECT_EQ(t.videoType(), 0u);
    EXPECT_EQ(t.audioType(), 2u);
    EXPECT_EQ(t.sampleRate(), 48000u);
    uint64_t firstVideo = 0, firstAudio = 0;
    bool sawKey = false;
    for (auto& frame : m_frames) {
        const int type = frame.getType();
        ASSERT_EQ(t.putPacket(type == 'A' ? 1 : 0, frame), 1);
        // While a frame is pending another one is refused, so put and get must alternate. The last
        // check in the loop shows the other side: one get empties the slot.
        EXPECT_EQ(t.putPacket(0, frame), -1) << "one frame at a time";
        Corsa::CMediaFrame tag;
        ASSERT_EQ(t.getPacket(0, tag), 0);
        const Bytes b = bytesOf(tag);
        ASSERT_GE(b.size(), 15u);
        const uint32_t dataSize = (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        // 15 is the 11-byte tag header plus the 4-byte previous-tag size behind the body. A body
        // of 100 bytes gives a buffer of 115 and a previous-tag size of 111, which leaves out its
        // own four bytes.
        ASSERT_EQ(b.size(), dataSize + 15) << "header, body and previous-tag size";
        const uint32_t prev = (uint32_t(b[b.size() - 4]) << 24) | (uint32_t(b[b.size() - 3]) << 16) |
                              (uint32_t(b[b.size() - 2]) << 8) | b[b.size() - 1];
        EXPECT_EQ(prev, dataSize + 11);
        // FLV stores the low 24 bits of the time first and the top 8 bits behind them, so byte 7
        // is the highest. A time of 0x01020304 lies there as 02 03 04 01.
        const uint32_t time = (uint32_t(b[7]) << 24) | (uint32_t(b[4]) << 16) | (uint32_t(b[5]) << 8) | b[6];
        if (type == 'A') {
            EXPECT_EQ(b[0], 8);
            EXPECT_EQ(b[11], 0xAF);
            EXPECT_EQ(b[12], 0x01) << "raw AAC, never a sequence header";
            // Audio and video each count from their own first frame. With a first audio frame at
            // 1000, one at 1042 is written as 42, whatever the video's times are.
            if (!firstAudio)
                firstAudio = frame.getPts();
            EXPECT_EQ(time, static_cast<uint32_t>(frame.getPts() - firstAudio));
        } else {
            EXPECT_EQ(b[0], 9);
            // The high half is 1 for a key frame and 2 for an inter frame; the low half is 7 for
            // AVC.
            EXPECT_EQ(b[11], Corsa::FrameType::isKey(type) ? 0x17 : 0x27);
            EXPECT_EQ(b[12], 0x01) << "NAL units, never a sequence header";
            sawKey |= Corsa::FrameType::isKey(type);
            if (!firstVideo)
                firstVideo = frame.getPts();
            EXPECT_EQ(time, static_cast<uint32_t>(frame.getPts() - firstVideo));
        }
        EXPECT_EQ(t.getPacket(0, tag), -1) << "nothing pending any more";
    }
    // Without this a clip that had no key frame would pass and leave the 0x17 branch untested.
    EXPECT_TRUE(sawKey);
}

TEST_F(HttpFlvTransformat, RefusesAudioWithoutAnSdpRateAndFramesWithoutPrivateHeader)
{
    COX2FlvTransformat t(0, 11);
    Corsa::TransformatParameterEx sdp;
    // Only a video section, so the transformat accepts the SDP but learns no audio rate from it.
    sdp.text = "v=0\r\no=- 0 0 IN IP4 0.0.0.0\r\ns=clip\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n";
    ASSERT_EQ(t.setParameter(&sdp), 0);
    for (auto& frame : m_frames)
        if (frame.getType() == 'A') {
            // One audio frame is enough: the refusal depends on the SDP, which is the same for
            // them all.
            EXPECT_EQ(t.putPacket(1, frame), -1);
            break;
        }
    auto bare = frameOf('I', 64);
    EXPECT_EQ(t.putPacket(0, bare), -1);
    Corsa::CMediaFrame tag;
    // The refused frames must not have been stored, so there is nothing to fetch.
    EXPECT_EQ(t.getPacket(0, tag), -1);
    EXPECT_EQ(t.putPacket(8, m_frames.front()), -1);
}

// A match is claimed as soon as the request line is complete, but a GET without the suffix is
// turned away only after the blank line that ends the headers; until then the answer is needMore.
// The suffix has to end the path or stand before a ';', so a Referer that ends in ".flv" does not
// count.
TEST(HttpFlvProbe, OnlyTheRequestLineClaimsAConnection)
{
    struct Case {
        const char* text;
        const char* suffix;
        int verdict;
    } cases[] = {
        {"GET /live/1.flv HTTP/1.1\r\nHost: a\r\n\r\n", ".flv", HttpFlvProbe::claimed},
        {"GET /live/1.flv HTTP/1.1\r\nHost: a\r\n", ".flv", HttpFlvProbe::claimed},
        {"GET /live/1.flv;token=abc HTTP/1.1\r\n", ".flv", HttpFlvProbe::claimed},
        {"GET /live/1.flv HTTP/1.1\r\n\r\n", ".xflv", HttpFlvProbe::other},
        {"GET /live/1.xflv HTTP/1.1\r\n\r\n", ".xflv", HttpFlvProbe::claimed},
        {"GET /index.html HTTP/1.1\r\nReferer: http://x/a.flv\r\n\r\n", ".flv", HttpFlvProbe::other},
        {"POST /a.flv HTTP/1.1\r\n\r\n", ".flv", HttpFlvProbe::other},
        {"GET /live/1.fl", ".flv", HttpFlvProbe::needMore},
        {"GET /index.html HTTP/1.1\r\nHost: a\r\n", ".flv", HttpFlvProbe::needMore},
        {"OPTIONS rtsp://a/ RTSP/1.0\r\n", ".flv", HttpFlvProbe::needMore},
    };
    // The length is passed on its own and does not count the terminating zero, as with bytes just
    // read from a socket.
    for (const Case& c : cases)
        EXPECT_EQ(probeHttpFlvRequest(c.text, static_cast<int>(std::strlen(c.text)), c.suffix), c.verdict) << c.text;
}

struct Controls {
    std::vector<std::pair<int, Bytes>> seen;
    // Copies the payload, so the tests can compare it after the reader has gone on to further
    // bytes.
    void on(int event, const uint8_t* payload, int length) { seen.push_back({event, Bytes(payload, payload + length)}); }
};

// Builds a frame as a client sends it. The caller gives the whole first byte, final bit, reserved
// bits and opcode together, which lets the tests make malformed frames too.
Bytes clientFrame(uint8_t first, const Bytes& payload, bool masked = true)
{
    Bytes out{first};
    const uint8_t mask = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        out.push_back(static_cast<uint8_t>(mask | payload.size()));
    } else if (payload.size() <= 0xFFFF) {
        // The top bit of the second byte is the mask flag and shares it with the length mark. The
        // length itself follows in big-endian order.
        out.push_back(mask | 126);
        out.push_back(static_cast<uint8_t>(payload.size() >> 8));
        out.push_back(static_cast<uint8_t>(payload.size()));
    } else {
        out.push_back(mask | 127);
        for (int i = 7; i >= 0; --i)
            out.push_back(static_cast<uint8_t>(uint64_t(payload.size()) >> (8 * i)));
    }
    const uint8_t key[4] = {0x12, 0x34, 0x56, 0x78};
    if (masked)
        out.insert(out.end(), key, key + 4);
    // Masking XORs each byte with the key byte at its index modulo 4: 'h' (0x68) with 0x12 gives
    // 0x7A, and 'i' (0x69) with 0x34 gives 0x5D.
    for (size_t i = 0; i < payload.size(); ++i)
        out.push_back(masked ? payload[i] ^ key[i & 3] : payload[i]);
    return out;
}

// Feeds bytes the way the channel does, in reads of at most `step` bytes.
int feed(CFlvWebSocketReader& reader, const Bytes& bytes, size_t step)
{
    for (size_t at = 0; at < bytes.size();) {
        int room = 0;
        uint8_t* to = reader.getBuffer(room);
        if (!to)
            return -1;
        // Three limits apply: the step asked for, the bytes left and the room the reader offers.
        // The loop moves on by n, so it relies on a non-null buffer coming with room above zero.
        const size_t n = std::min({step, bytes.size() - at, static_cast<size_t>(room)});
        std::memcpy(to, bytes.data() + at, n);
        at += n;
        if (reader.separate(static_cast<unsigned>(n)) < 0)
            return -1;
        // Starts at -1 so that a getFrames() that never writes the count is noticed. The separate
        // result -2 tells data frames handed to the caller apart from a framing failure, which is
        // -1.
        int count = -1;
        reader.getFrames(count);
        if (count != 0)
            return -2;
    }
    return 0;
}

TEST(HttpFlvWebSocketReader, DataIsReadPastPingAndCloseAreReportedBadFramingFails)
{
    // One byte at a time splits every head and length field, 7 cuts frames at odd places, and 1000
    // brings several small frames in one read.
    for (size_t step : {1u, 7u, 1000u}) {
        CFlvWebSocketReader reader;
        Controls controls;
        reader.setControlProc(CFlvWebSocketReader::ControlProc(&Controls::on, &controls));
        // 70000 bytes need the eight-byte length form and more than one read at each of the step
        // sizes.
        Bytes stream = clientFrame(0x82, Bytes(70000, 0xAB));
        for (uint8_t b : clientFrame(0x89, {'h', 'i'}))
            stream.push_back(b);
        // 0x01 is a text frame without the final bit, and the 0x80 frame after it is the
        // continuation that ends the message. Neither may show up among the controls.
        for (uint8_t b : clientFrame(0x01, Bytes(200, 'x')))
            stream.push_back(b);
        for (uint8_t b : clientFrame(0x80, Bytes(3, 'y')))
            stream.push_back(b);
        // The payload 03 E8 is 1000, the WebSocket status for a normal closure.
        for (uint8_t b : clientFrame(0x88, {0x03, 0xE8}))
            stream.push_back(b);
        // A ping behind the close must be swallowed without an event and without an error.
        for (uint8_t b : clientFrame(0x89, {'z'}))
            stream.push_back(b);
        ASSERT_EQ(feed(reader, stream, step), 0) << step;
        ASSERT_EQ(controls.seen.size(), 2u) << "nothing after the close";
        EXPECT_EQ(controls.seen[0], std::make_pair(int(CFlvWebSocketReader::controlPing), Bytes{'h', 'i'}));
        EXPECT_EQ(controls.seen[1], std::make_pair(int(CFlvWebSocketReader::controlClose), Bytes{0x03, 0xE8}));
        EXPECT_TRUE(reader.closed());
    }
    // Each entry breaks one framing rule: 0xC2 sets a reserved bit, 0x83 uses the undefined opcode
    // 3, 0x09 is a ping without the final bit, 126 bytes are one more than a control frame may
    // carry, and the last continues a message that was never begun.
    struct Bad {
        const char* what;
        Bytes bytes;
    } bad[] = {
        {"unmasked after masked", [] {
             // A proper masked frame goes first, so the failure can only come from the unmasked
             // frame behind it.
             Bytes b = clientFrame(0x82, Bytes(5, 1));
             for (uint8_t x : clientFrame(0x82, Bytes(5, 1), false))
                 b.push_back(x);
             return b;
         }()},
        {"rsv bits", clientFrame(0xC2, {1})},
        {"unknown opcode", clientFrame(0x83, {1})},
        {"fragmented ping", clientFrame(0x09, {1})},
        {"long ping", clientFrame(0x89, Bytes(126, 1))},
        {"stray continuation", clientFrame(0x80, {1})},
    };
    for (const Bad& b : bad) {
        CFlvWebSocketReader reader;
        Controls controls;
        reader.setControlProc(CFlvWebSocketReader::ControlProc(&Controls::on, &controls));
        EXPECT_EQ(feed(reader, b.bytes, 1000), -1) << b.what;
        ASSERT_EQ(controls.seen.size(), 1u) << b.what;
        // A failure is both returned to the feeder and reported once as an event. Its payload 03
        // EA is 1002, the WebSocket status for a protocol error, ready to be sent in a close
        // frame.
        EXPECT_EQ(controls.seen[0], std::make_pair(int(CFlvWebSocketReader::controlFailure), Bytes{0x03, 0xEA}))
            << b.what;
    }
}

// The accept value is the Base64 of the SHA-1 over the key and the protocol's fixed GUID; key and
// result here are the sample pair of the WebSocket standard. The extra headers are inserted as
// given and so must bring their own line ends.
TEST(HttpFlvUpgrade, AcceptValueOfTheKeyOrOfTheGuidAlone)
{
    Corsa::CMediaFrame reply;
    ASSERT_EQ(CHttpSession::getUpgradeResponse(
                  "GET /live/1.flv HTTP/1.1\r\nUpgrade: websocket\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n",
                  "Access-Control-Allow-Origin: *\r\n", reply),
              0);
    const std::string text(reinterpret_cast<const char*>(reply.getBuffer()), reply.size());
    EXPECT_EQ(text, "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: WebSocket\r\n"
                    "Access-Control-Allow-Origin: *\r\nSec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
    // A request without a key still gets an accept header and a zero result. Only its presence is
    // checked here, not its value.
    ASSERT_EQ(CHttpSession::getUpgradeResponse("GET / HTTP/1.1\r\nUpgrade: websocket\r\n\r\n", "", reply), 0);
    EXPECT_NE(std::string(reinterpret_cast<const char*>(reply.getBuffer()), reply.size()).find("Sec-WebSocket-Accept: "),
              std::string::npos);
    EXPECT_EQ(CHttpSession::getUpgradeResponse(nullptr, "", reply), -1);
}

TEST(HttpFlvServer, IntakeBoundsHaveDefaultsAndRanges)
{
    // Every server test calls this first, so it has to bear being called repeatedly in one
    // process.
    initFlumenHttpFlvSvrComponent();
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    struct Case {
        httpflv_svr_config_t id;
        int32_t byDefault;
        int32_t highest;
    };
    const Case cases[] = {{HttpflvSvrConfigFirstRequestSeconds, 5, 3600},
                          {HttpflvSvrConfigMaxPendingPerAddress, 32, INT32_MAX},
                          {HttpflvSvrConfigMaxSessionsPerAddress, 256, INT32_MAX}};
    for (const Case& c : cases) {
        // -7 is none of the defaults, so a getConfig() that returns true without writing is
        // caught.
        int32_t value = -7;
        ASSERT_TRUE(svr->getConfig(c.id, &value, 4)) << c.id;
        EXPECT_EQ(value, c.byDefault) << c.id;
        // Zero is refused like a negative value and cannot be used to mean "no limit".
        for (int32_t bad : {0, -1}) EXPECT_FALSE(svr->setConfig(c.id, &bad, 4)) << c.id << " " << bad;
        // At INT32_MAX there is no higher value to try, and adding 1 would overflow. For the first
        // setting the value tried is 3601.
        if (c.highest < INT32_MAX) {
            int32_t over = c.highest + 1;
            EXPECT_FALSE(svr->setConfig(c.id, &over, 4)) << c.id;
        }
        int32_t two = 2;
        EXPECT_TRUE(svr->setConfig(c.id, &two, 4)) << c.id;
        ASSERT_TRUE(svr->getConfig(c.id, &value, 4));
        EXPECT_EQ(value, 2) << c.id;
        // Back to the default: the server object is the process's one.
        int32_t back = c.byDefault;
        EXPECT_TRUE(svr->setConfig(c.id, &back, 4)) << c.id;
    }
}

TEST(HttpFlvServer, SettingsAndServerTypes)
{
    initFlumenHttpFlvSvrComponent();
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    int32_t snd = 65536;
    // 4 lies in the gap between the codes in use, which go from 3 to 16.
    EXPECT_FALSE(svr->setConfig(static_cast<httpflv_svr_config_t>(4), &snd, 4));
    EXPECT_FALSE(svr->setConfig(HttpflvSvrConfigSndBuffer, nullptr, 4));
    EXPECT_FALSE(svr->setConfig(HttpflvSvrConfigSndBuffer, &snd, 2)) << "shorter than the record";
    EXPECT_TRUE(svr->setConfig(HttpflvSvrConfigSndBuffer, &snd, 4));
    int32_t back = 0;
    EXPECT_TRUE(svr->getConfig(HttpflvSvrConfigSndBuffer, &back, 4));
    EXPECT_EQ(back, 65536);
    HttpFlvListenAddr addr;
    // The size is checked for reading as well as writing: one byte short of the record is enough
    // to be refused.
    EXPECT_FALSE(svr->getConfig(HttpflvSvrConfigListenAddr, &addr, sizeof addr - 1));
    std::strcpy(addr.tcpIpv6, "::1");
    std::strcpy(addr.tcpIpv4, "127.0.0.1");
    EXPECT_TRUE(svr->setConfig(HttpflvSvrConfigListenAddr, &addr, sizeof addr));

    // Even the reuse type, started here without a listener of its own being looked for, must be
    // given a port other than zero.
    EXPECT_FALSE(svr->startServer(HttpFlvSvrTypeReuse, 0, Json::Value()));
    EXPECT_TRUE(svr->startServer(HttpFlvSvrTypeReuse, 80, Json::Value()));
    EXPECT_FALSE(svr->startServer(static_cast<httpFlvSvrType>(5), 80, Json::Value()));
    // A second TCP start is refused until the first stops.
    const int port = TestSupport::freeTcpPort();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
    // The other port shows that the refusal comes from the TCP server already running and not from
    // a port in use.
    EXPECT_FALSE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port + 1), Json::Value()));
    EXPECT_TRUE(svr->stopServer(HttpFlvSvrTypeTcp, true, true));
    // Starting again on the same port shows that the stop has given the port back.
    EXPECT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
    Json::Value stats;
    EXPECT_EQ(svr->getStatisticInfo(stats), 0);
    EXPECT_EQ(stats["LiveSessionCount"].asInt(), 0);
    EXPECT_EQ(stats["LiveFlow"].asInt(), 0);
    unsigned int id = 12345;
    // Stopping a session that does not exist counts as success.
    EXPECT_TRUE(svr->stopSession(HttpFlvStopBySessionId, &id, 4));
    FlvDataSrcRefInfo info;
    info.name = "/nobody/uses/this";
    // 77 marks the field: for a source nobody uses the query succeeds and leaves the count as it
    // was, so callers must set it beforehand.
    info.count = 77;
    EXPECT_EQ(svr->getStatisticInfoEx(FlvStatisticDataSrcRef, &info), 0);
    EXPECT_EQ(info.count, 77);

    EXPECT_TRUE(svr->destroyServer());
    // Once destroyed, settings and statistics are refused until a start makes a new server, yet
    // destroying again is still a success.
    EXPECT_FALSE(svr->getConfig(HttpflvSvrConfigSndBuffer, &back, 4));
    EXPECT_EQ(svr->getStatisticInfo(stats), -1);
    EXPECT_TRUE(svr->destroyServer());
    EXPECT_TRUE(svr->startServer(HttpFlvSvrTypeReuse, 80, Json::Value()));
    back = -1;
    EXPECT_TRUE(svr->getConfig(HttpflvSvrConfigSndBuffer, &back, 4));
    EXPECT_EQ(back, 0) << "a new server starts from the defaults";
    // The server is shared by the whole process, so this keeps its state from reaching the next
    // test.
    EXPECT_TRUE(svr->destroyServer());
}

// Pins the numbers themselves, because callers on the other side of an interface may hold them as
// plain integers. Inserting an enumerator in the middle would shift those behind it and fail here.
TEST(HttpFlvNames, CodesThatCrossTheInterfaces)
{
    EXPECT_EQ(HttpflvSvrConfigUrlMap, 0);
    EXPECT_EQ(HttpflvSvrConfigSndBuffer, 1);
    EXPECT_EQ(HttpflvSvrConfigListenAddr, 2);
    EXPECT_EQ(HttpflvSvrConfigFlowStatistic, 3);
    EXPECT_EQ(HttpflvSvrConfigLimits, 16);
    EXPECT_EQ(HttpflvSvrConfigFirstRequestSeconds, 17);
    EXPECT_EQ(HttpflvSvrConfigMaxPendingPerAddress, 18);
    EXPECT_EQ(HttpflvSvrConfigMaxSessionsPerAddress, 19);
    EXPECT_EQ(HttpFlvSvrTypeReuse, 0);
    EXPECT_EQ(HttpFlvSvrTypeTcp, 1);
    EXPECT_EQ(HttpFlvSvrTypeSsl, 2);
    EXPECT_EQ(FlvStatisticDataSrcRef, 0);
    EXPECT_EQ(HttpFlvProbe::claimed, 0);
    EXPECT_EQ(HttpFlvProbe::other, -1);
    EXPECT_EQ(HttpFlvProbe::needMore, -2);
    EXPECT_EQ(HttpSessionState::running, 0);
    EXPECT_EQ(HttpSessionState::closeAsked, 1);
    EXPECT_EQ(HttpSessionState::ended, 2);
    EXPECT_EQ(HttpFlvUrlType::live, 0);
    EXPECT_EQ(HttpFlvUrlType::playback, 1);
    EXPECT_EQ(HttpFlvUrlType::unknown, 2);
    EXPECT_EQ(CHttpFlvLiveStreamSource::initNone, 0);
    EXPECT_EQ(CHttpFlvLiveStreamSource::initWaiting, 1);
    EXPECT_EQ(CHttpFlvLiveStreamSource::initReady, 2);
    EXPECT_EQ(CHttpFlvLiveStreamSource::initFailed, 3);
    EXPECT_EQ(CHttpFlvLiveStreamSource::sdpReady, 0);
    EXPECT_EQ(CHttpFlvLiveStreamSource::sdpFailed, 1);
    EXPECT_EQ(CHttpFlvLiveStreamSource::sdpBadFrame, 4);
    // The close and ping events equal their WebSocket opcodes, 8 and 9. The failure event is
    // negative and so cannot collide with an opcode.
    EXPECT_EQ(CFlvWebSocketReader::controlClose, 8);
    EXPECT_EQ(CFlvWebSocketReader::controlPing, 9);
    EXPECT_EQ(CFlvWebSocketReader::controlFailure, -1);
    // A map procedure that forgets to set the type leaves it at unknown, not at live, which is 0.
    EXPECT_EQ(HttpFlvUrlMapOut().urlType, 2);
}

} // namespace

namespace {

// A host stream that starts and never sends a frame.
class CSilentStream : public IHttpFlvLiveStream {
public:
    // The object is made with new by the factory below and ends through this call, so it must not
    // be placed on the stack.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CSilentStream", 1, 0, 0, "", ""); }
    // Reports success but drops the frame procedure, so the server has no sign that no frame will
    // ever come.
    bool start(const FrameProc&) override { return true; }
    bool stop(const FrameProc&) override { return true; }
    bool setIFrame() override { return true; }
    // Declines to deliver an SDP by callback, which leaves the server without a description from
    // this stream.
    bool setSdpProc(const SdpProc&) override { return false; }
    void getAudioEncodeInfo(AudioEncodeInfo&) override {}
};

// Stands in for the host's stream factory. Whatever stream name is asked for, the caller gets a
// new silent stream; creation without a name gives none.
class CSilentStreamFactory : public IHttpFlvLiveStream::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string&) override { return new CSilentStream(); }
};

// Accepts any URL with result 0 and marks it as live, whose value is 0. The stream name is left as
// it came, which is enough because the factory ignores it.
int32_t mapEverything(const HttpFlvUrlMapIn&, std::string&, HttpFlvUrlMapOut& out)
{
    out.urlType = 0;
    return 0;
}

} // namespace

// A stream that never gives its SDP: the player is answered 404 in bounded
// time instead of waiting for ever.
TEST(HttpFlvServer, AStreamWithoutFramesIsAnswered404InTime)
{
    initFlumenHttpFlvSvrComponent();
    // Lives on the stack while registered by address, so it has to be unregistered before the
    // test's scope ends.
    CSilentStreamFactory silent;
    ASSERT_TRUE(silent.registerFactory(IHttpFlvLiveStream::IFactory::iid()));
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    const int port = TestSupport::freeTcpPort();
    ASSERT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
    HttpFlvUrlMapProc map(&mapEverything);
    // The setting takes the address and size of the procedure object, not the function itself.
    ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigUrlMap, &map, sizeof map));
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    // curl drops the body and prints only the status code, which lands in out. Its limit of 40
    // seconds lies above the 30 checked below, so a late answer is still seen as 404 and fails on
    // the time alone.
    Host::runProgram({"curl", "-s", "--max-time", "40", "-o", "/dev/null", "-w", "%{http_code}",
                      "http://127.0.0.1:" + std::to_string(port) + "/live/1.flv"},
                     out, 60000);
    EXPECT_EQ(out, "404");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(svr->destroyServer());
    // Comes after destroyServer(), so no session can ask for a stream from a factory that is gone.
    silent.unregisterFactory(IHttpFlvLiveStream::IFactory::iid());
}

namespace {

// The map's answer by the request's path: "/forbidden" refuses entry,
// "/minus5" answers a negative value of no name.
int32_t mapByPath(const HttpFlvUrlMapIn& in, std::string&, HttpFlvUrlMapOut&)
{
    // Guards against a null URL, from which a std::string must not be built; it then falls through
    // to "not found".
    const std::string url = in.url ? in.url : "";
    if (url == "/forbidden.flv") return HttpFlvUrlForbidden;
    if (url == "/minus5.flv") return -5;
    return HttpFlvUrlNotFound;
}

} // namespace

// What the host's URL map answers becomes the refusal's status: 403 when it
// keeps the player out, 404 for every other refusal.
TEST(HttpFlvServer, TheUrlMapsRefusalPicksTheStatus)
{
    // Checked before anything is started, so a skipped test leaves no server running.
    if (!Host::programAvailable("curl")) FLUMEN_SKIP_OR_FAIL() << "curl missing";
    initFlumenHttpFlvSvrComponent();
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    const int port = TestSupport::freeTcpPort();
    ASSERT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
    HttpFlvUrlMapProc map(&mapByPath);
    ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigUrlMap, &map, sizeof map));
    // The last pair shows that an unnamed negative answer is treated as not found and is not
    // passed on as a status.
    const std::pair<const char*, const char*> cases[] = {
        {"/forbidden.flv", "403"}, {"/missing.flv", "404"}, {"/minus5.flv", "404"}};
    for (const auto& [path, status] : cases) {
        std::string out;
        Host::runProgram({"curl", "-s", "--max-time", "10", "-o", "/dev/null", "-w", "%{http_code}",
                          "http://127.0.0.1:" + std::to_string(port) + path},
                         out, 20000);
        EXPECT_EQ(out, status) << path;
    }
    EXPECT_TRUE(svr->destroyServer());
}

namespace {

// A connection that sends its request and holds the session it made.
int holdSession(int port)
{
    // SOCK_CLOEXEC keeps this socket out of the curl processes started while it is held.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    // The loopback address is the one curl uses too, so both players count against the same
    // per-address cap.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // socket() itself may have failed, in which case there is nothing to close.
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    // An array and not a pointer, so sizeof gives the text's length plus the terminating zero,
    // which the - 1 keeps off the wire.
    const char request[] = "GET /live/1.flv HTTP/1.1\r\nHost: a\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error here; otherwise SIGPIPE
    // would end the test program. A partial send counts as failure too.
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1)) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and must close it. The reply is never read: the open
    // connection is all that is wanted.
    return fd;
}

} // namespace

// A player over a session cap is told so: "503 Service Unavailable" with
// Connection: close, and the connection ends (curl returns at once).
TEST(HttpFlvServer, SessionsOverACapAreAnswered503)
{
    if (!Host::programAvailable("curl"))
        FLUMEN_SKIP_OR_FAIL() << "curl missing";
    initFlumenHttpFlvSvrComponent();
    CSilentStreamFactory silent;
    ASSERT_TRUE(silent.registerFactory(IHttpFlvLiveStream::IFactory::iid()));
    auto svr = Component::createComponentObject<IHttpFlvSvr>(nullptr, Component::ClassID::local);
    ASSERT_TRUE(svr);
    struct Case {
        const char* what;
        bool perAddress;
    };
    TestSupport::CTempFolder dir("flumen-httpflv-cap");
    // Each round starts and destroys its own server. As a new server begins with the defaults, the
    // per-address cap of the first round does not reach the second, where only the total is
    // limited.
    for (const Case& c : {Case{"per address", true}, Case{"in total", false}}) {
        SCOPED_TRACE(c.what);
        const int port = TestSupport::freeTcpPort();
        ASSERT_TRUE(svr->startServer(HttpFlvSvrTypeTcp, static_cast<unsigned short>(port), Json::Value()));
        HttpFlvUrlMapProc map(&mapEverything);
        ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigUrlMap, &map, sizeof map));
        if (c.perAddress) {
            int32_t one = 1;
            ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigMaxSessionsPerAddress, &one, 4));
        } else {
            HttpFlvLimits limits;
            limits.maxSessions = 1;
            ASSERT_TRUE(svr->setConfig(HttpflvSvrConfigLimits, &limits, sizeof limits));
        }
        // The held session waits for its stream's description; the next
        // player is over the cap.
        const int held = holdSession(port);
        ASSERT_GE(held, 0);
        std::string code;
        int rc = -1;
        const std::string headers = dir.file(std::string("headers-") + (c.perAddress ? "address" : "total"));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The held request may not have become a session yet when curl arrives, so curl is run
        // again until it meets the cap or ten seconds have passed.
        while (code != "503" && std::chrono::steady_clock::now() < end) {
            rc = Host::runProgram({"curl", "-s", "--max-time", "5", "-D", headers, "-o", "/dev/null", "-w",
                                   "%{http_code}", "http://127.0.0.1:" + std::to_string(port) + "/live/1.flv"},
                                  code, 20000);
        }
        EXPECT_EQ(code, "503");
        // curl exits with 0 only when the transfer is complete. If the server left the connection
        // open, it could run into its 5-second limit and return an error despite the 503.
        EXPECT_EQ(rc, 0) << "curl waited: the connection was not closed";
        std::string head;
        TestSupport::readFile(headers, head);
        // rfind() from position 0 can match only at the very start, so this checks that the status
        // line comes first.
        EXPECT_EQ(head.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << head;
        EXPECT_NE(head.find("Connection: close\r\n"), std::string::npos) << head;
        ::close(held);
        EXPECT_TRUE(svr->destroyServer());
    }
    silent.unregisterFactory(IHttpFlvLiveStream::IFactory::iid());
}
