/*
 * Starts the RTMP server inside the test process for each test and gives the tests a client that
 * speaks to it over loopback. SetUp opens the streams, registers the host's components, starts the
 * server and then configures it; TearDown stops the server before anything it reads from is
 * closed. On the client side commands are built by the codec and sent over the wire, while next()
 * turns each arriving unit into a Got that the waiting calls inspect. A normal session runs
 * handshake, connect, createStream, then play or publish.
 */
#include "ServerFixture.h"

#include "Rtmp/Protocol/RtmpDefs.h"
#include "support/ServedHost.h"
#include "support/TestMedia.h"

#include <Component/Component.h>

#include <chrono>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace RtmpServerTest {

using namespace Ostrel::Flumen;

namespace {

// The two stream numbers index m_wire.channels(), so they must stay below channelCount.
constexpr uint32_t channelCount = 320;
constexpr uint32_t commandChannel = 3;
constexpr uint32_t streamChannel = 8;

Variant list(std::initializer_list<Variant> values)
{
    Variant v;
    v.SetIsArray(true);
    for (const Variant& e : values) v.PushToArray(e);
    return v;
}

// Holds one outgoing command; the whole serialized message has to fit in it.
struct Out {
    Corsa::CMediaFrame frame{4096};
};

} // namespace

int CCountingSink::init(Corsa::SourceEventProc proc)
{
    m_proc = proc;
    return 0;
}

// A refused frame counts only in `refused`, which lets a test prove that nothing followed the
// first refusal. Frames that are neither audio nor video are accepted uncounted.
int CCountingSink::put(int, Corsa::CMediaFrame& frame)
{
    if (cannotRecord) {
        ++refused;
        return -1;
    }
    if (frame.getType() == Corsa::FrameType::audio)
        ++audio;
    else if (Corsa::FrameType::isVideo(frame.getType()))
        ++video;
    return 0;
}

int CCountingSink::getErrorCode(int& code)
{
    // The answer follows the flag at the time of asking, not the put that failed, so a test leaves
    // cannotRecord set once it has set it.
    code = cannotRecord ? errRecordFailed : errDropFrame;
    return 0;
}

// Only marks the sink. The fixture's m_ownedSinks holds the object, so its counters can still be
// read after the session has gone.
void CCountingSink::destroy() { destroyed = true; }

void CCountingSink::endFromHost()
{
    // Empty until init has run, so ending a sink that was never started does nothing.
    if (!m_proc.empty()) m_proc(0, nullptr);
}

// A skip or failed assertion leaves only this function; gtest still calls TearDown, which is why
// the streams are checked for null there.
void ServerTest::SetUp()
{
    const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
    const std::string hevc = TestSupport::testMediaFile("h265_aac.mp4");
    if (clip.empty() || hevc.empty()) GTEST_SKIP() << "test media missing";
    m_live = std::make_unique<Host::CLiveStream>(0, 0);
    // A derived fixture sets the flag in its constructor, which gtest runs before SetUp.
    if (m_fedLive) {
        ASSERT_EQ(0, m_fedReader.open(clip));
        ASSERT_EQ(0, m_live->openFed("fed h264_aac", m_fedReader.info()));
    } else {
        ASSERT_EQ(0, m_live->open(clip));
    }
    m_hevc = std::make_unique<Host::CLiveStream>(1, 0);
    ASSERT_EQ(0, m_hevc->open(hevc));
    m_inputs = std::make_unique<CChannelInputs>(m_live.get(), m_hevc.get());
    ASSERT_EQ(0, m_recordings.setFolder(TestSupport::testMediaDir()));
    m_components = std::make_unique<Host::CRtmpComponents>(*m_inputs, m_recordings);
    m_table.add(m_components->registrations());
    m_table.registerAll();
    initFlumenRtmpServerComponent();
    m_port = TestSupport::freeTcpPort();
    // Options are accepted only while the server runs, and a restart begins with an empty
    // configuration. The procedures and the token option therefore come after the start, and a
    // test that restarts the server sets again what it needs.
    ASSERT_TRUE(server().startsvr(m_port));
    RtmpStreamSinkCreateProc sink(&ServerTest::makeSink, this);
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigStreamSinkCreateProc, &sink));
    RtmpUrlMapProc map(&Host::CRtmpComponents::mapUrl, m_components.get());
    ASSERT_TRUE(server().setConfig(RtmpSvrConfigUrlMapProc, &map));
    ASSERT_TRUE(setInt(RtmpSvrConfigTokenCheck, rtmpTokenOff));
}

void ServerTest::TearDown()
{
    // First, so that sessions are ended before the components and live streams they use go away.
    server().stopsvr(true);
    m_table.unregisterAll();
    if (m_live) m_live->close();
    if (m_hevc) m_hevc->close();
}

IStreamSink* ServerTest::makeSink(const char* name)
{
    auto sink = std::make_unique<CCountingSink>();
    sink->name = name ? name : "";
    // The server asks for sinks while the test's thread may be in onlySink(), so both take this
    // lock.
    std::lock_guard<std::mutex> g(m_sinkMutex);
    // The raw pointer is stored before the move; afterwards sink.get() would be null.
    m_sinks.push_back(sink.get());
    m_ownedSinks.push_back(std::move(sink));
    return m_sinks.back();
}

// m_fd is declared before m_wire and so is set when the wire takes it. A failed connection shows
// up as a false handshake().
CClient::CClient(int port) : m_fd(RtmpPeer::connectLoopback(port)), m_wire(m_fd) {}

// The first call, with no input, makes the client's opening; the second turns the server's first
// answer into the closing part. The last handshake unit must be read here too, or next() would
// hand it out as the session's first unit.
bool CClient::handshake()
{
    Corsa::CMediaFrame c0c1, c2;
    RtmpPeer::Unit u;
    return m_fd >= 0 && m_codec.performhandshake(nullptr, 0, c0c1) == 0 && m_wire.send(c0c1) &&
           m_wire.next(u, m_codec, false) && u.handshake &&
           m_codec.performhandshake(u.bytes.data(), static_cast<uint32_t>(u.bytes.size()), c2) == 0 &&
           m_wire.send(c2) && m_wire.next(u, m_codec, false) && u.handshake;
}

bool CClient::next(Got& got, int timeoutMs)
{
    // Clears what the previous unit left, since callers reuse one Got and test for empty fields.
    got = Got();
    if (!m_wire.next(got.unit, m_codec, false, timeoutMs)) return false;
    const uint8_t type = got.unit.head.messageType;
    Variant& m = got.unit.message;
    if (got.unit.tag == -1 && !got.unit.handshake) {
        if (type == RtmpMessageType::invoke && m["invoke"]["functionName"] == VariantType::VT_STR) {
            got.function = static_cast<std::string>(m["invoke"]["functionName"]);
            // Parameter 0 is the command object and parameter 1 the information map, as in [null,
            // {code: "NetStream.Play.Start"}]. Any command with such a map fills `code`, not just
            // onStatus.
            Variant& info = m["invoke"]["parameters"][std::string(variantIndexPrefix) + "1"];
            if (info == VariantType::VT_MAP && info.HasKey("code")) got.code = static_cast<std::string>(info["code"]);
        } else if (type == RtmpMessageType::userControl) {
            got.userControl = static_cast<uint16_t>(m["usrCtrl"]["type"]);
        } else if (type == RtmpMessageType::notify) {
            CAMF0Serializer amf;
            const uint8_t* c = got.unit.bytes.data();
            uint32_t r = static_cast<uint32_t>(got.unit.bytes.size());
            Variant name;
            // Each Read moves c and r past the value it took, so the next one continues with the
            // following value.
            if (amf.Read(c, r, name) && name == VariantType::VT_STR) {
                got.handler = static_cast<std::string>(name);
                amf.Read(c, r, got.data);
                // This wrapper puts the real name second: "@setDataFrame", "onMetaData", map
                // becomes handler "onMetaData" with the map as data. The name is copied out before
                // data is overwritten.
                if (got.handler == "@setDataFrame") {
                    Variant inner;
                    amf.Read(c, r, inner);
                    got.handler = static_cast<std::string>(got.data);
                    got.data = inner;
                }
            }
        }
    }
    return true;
}

bool CClient::sendCommand(const std::string& name, std::initializer_list<Variant> args)
{
    Variant message, params = list(args);
    CRtmpParser::get_invoke(message, commandChannel, m_streamId, 0, false, m_transaction++, name, params);
    Out out;
    uint32_t room = static_cast<uint32_t>(out.frame.capacity());
    if (m_codec.serialize(RtmpMessageType::invoke, m_wire.channels()[commandChannel], out.frame.getBuffer(), room,
                          message, 128) != 0)
        return false;
    // serialize leaves in `room` the bytes it did not use: with a capacity of 4096 and 4000 left,
    // the frame is cut to 96.
    out.frame.resize(out.frame.capacity() - room);
    return m_wire.send(out.frame);
}

bool CClient::connect(const std::string& app, std::vector<Got>* seen)
{
    Variant cmd;
    cmd["app"] = app;
    cmd["tcUrl"] = "rtmp://127.0.0.1/" + app;
    Variant args = list({cmd});
    Out conn;
    const double id = m_transaction++;
    if (m_codec.get_invokeconnect(m_wire.channels(), channelCount, conn.frame, commandChannel, 0, 0, false, id, args) !=
            0 ||
        !m_wire.send(conn.frame))
        return false;
    // Matches on the command name alone. A refusal under another name is passed over, and the wait
    // then ends by close or time-out; the time-out counts anew for each unit.
    return until([&](const Got& g) { return g.function == "_result"; }, seen);
}

uint32_t CClient::createStream()
{
    Variant none;
    Out create;
    const double id = m_transaction++;
    if (m_codec.get_invoke_create_stream(m_wire.channels(), channelCount, create.frame, commandChannel, 0, 0, false, id,
                                         none) != 0 ||
        !m_wire.send(create.frame))
        return 0;
    Got got;
    // Any "_result" will do, so connect() must have read its own first.
    if (!until([&](const Got& g) { return g.function == "_result"; }, nullptr, 5000)) return 0;
    return 1;
}

// Only sends; the caller reads on with until() or next() to learn whether the play was taken.
bool CClient::play(const std::string& name, double start)
{
    Variant args = list({Variant(), Variant(name), Variant(start)});
    Out play;
    if (m_codec.get_invoke_play(m_wire.channels(), channelCount, play.frame, streamChannel, m_streamId, 0, false,
                                m_transaction++, args) != 0)
        return false;
    return m_wire.send(play.frame);
}

bool CClient::publish(const std::string& name)
{
    Variant args = list({Variant(), Variant(name), Variant(std::string("live"))});
    Out out;
    if (m_codec.get_invoke_publish(m_wire.channels(), channelCount, out.frame, streamChannel, m_streamId, 0, false,
                                   m_transaction++, args) != 0)
        return false;
    return m_wire.send(out.frame);
}

bool CClient::pause(bool on, double positionMs)
{
    Variant message, params = list({Variant(), Variant(), Variant(positionMs)});
    // Slot 1 starts out null and takes the flag here, so pause(false, 1000) sends [null, false,
    // 1000].
    params[std::string(variantIndexPrefix) + "1"] = on;
    CRtmpParser::get_invoke(message, streamChannel, m_streamId, 0, false, 0, "pause", params);
    Out out;
    uint32_t room = static_cast<uint32_t>(out.frame.capacity());
    if (m_codec.serialize(RtmpMessageType::invoke, m_wire.channels()[streamChannel], out.frame.getBuffer(), room,
                          message, 128) != 0)
        return false;
    out.frame.resize(out.frame.capacity() - room);
    return m_wire.send(out.frame);
}

// The position goes out unclamped, so tests can send NaN, infinity or negative values and see how
// the server takes them.
bool CClient::seek(double positionMs)
{
    Variant message, params = list({Variant(), Variant(positionMs)});
    CRtmpParser::get_invoke(message, streamChannel, m_streamId, 0, false, 0, "seek", params);
    Out out;
    uint32_t room = static_cast<uint32_t>(out.frame.capacity());
    if (m_codec.serialize(RtmpMessageType::invoke, m_wire.channels()[streamChannel], out.frame.getBuffer(), room,
                          message, 128) != 0)
        return false;
    out.frame.resize(out.frame.capacity() - room);
    return m_wire.send(out.frame);
}

bool CClient::sendTag(const RtmpPeer::FlvTag& tag) { return RtmpPeer::sendTag(m_wire, m_codec, tag); }

bool CClient::sendRaw(const std::vector<uint8_t>& bytes) { return m_wire.send(bytes.data(), bytes.size()); }

bool CClient::sendChunkSize(uint32_t size)
{
    Out out;
    return m_codec.get_chunksize(m_wire.channels(), channelCount, out.frame, size) == 0 && m_wire.send(out.frame);
}

// The header is a full one: stream byte, 3 bytes of time, 3 of length, type, 4 of stream id. The
// window follows high byte first, so 5000000 goes out as 00 4C 4B 40.
bool CClient::sendWinAck(uint32_t size)
{
    // Type 5 on chunk stream 2: a 4-byte window.
    const std::vector<uint8_t> bytes = {0x02, 0, 0, 0, 0, 0, 4, 5, 0, 0, 0, 0,
                                        uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size)};
    return sendRaw(bytes);
}

// The length is taken from the body, so a 2-byte acknowledgement arrives as a complete message of
// the wrong size. Bodies must stay short, as only one length byte is filled in.
bool CClient::sendAck(const std::vector<uint8_t>& body)
{
    // Type 3 on chunk stream 2.
    std::vector<uint8_t> bytes = {0x02, 0, 0, 0, 0, 0, uint8_t(body.size()), 3, 0, 0, 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    return sendRaw(bytes);
}

bool CClient::sendUserControl(uint16_t type)
{
    // Set Buffer Length carries the buffer time after the stream id.
    const uint8_t length = type == RtmpUserControl::setBufferLength ? 10 : 6;
    std::vector<uint8_t> bytes = {0x02, 0, 0, 0, 0, 0, length, 4, 0, 0, 0, 0, uint8_t(type >> 8), uint8_t(type), 0, 0,
                                  0, 1};
    // 0x0BB8 is 3000 ms. The header has announced these 4 bytes, so without them the message would
    // stay incomplete.
    if (length == 10) bytes.insert(bytes.end(), {0, 0, 0x0B, 0xB8});
    return sendRaw(bytes);
}

// Reads and discards whatever still arrives, because the close only shows after it; discarded
// units are lost to later calls. The deadline covers the whole wait, so steady media cannot
// prolong it.
bool CClient::closedWithin(int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Got got;
    while (std::chrono::steady_clock::now() < end) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        // Less than a millisecond left rounds down to 0, hence the minimum of 1. A false next()
        // means close or time-out, and closed() tells which.
        if (!m_wire.next(got.unit, m_codec, false, left > 0 ? left : 1)) return m_wire.closed();
    }
    return false;
}

} // namespace RtmpServerTest
