// The RTSP stream sources as the host and the remote live source see them:
// found through "StreamSource" with the remote device's record, pulling
// live channels and recordings from flumen-host.
#include "support/MissingPeer.h"
#include "SourceTestSupport.h"

#include "Flumen/InitFlumen.h"
#include "Rtsp/Client/RtspClient.h"
#include "Rtsp/Client/RtspStreamSource.h"

#include "Component/Component.h"
#include "Manager/IUserManager.h"
#include "Stream/StreamSource.h"

#include <gtest/gtest.h>

#include <json/json.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace SourceTest {
namespace {

using Ostrel::Flumen::CRtspClient;
using Ostrel::Flumen::CRtspFileStream;
using Ostrel::Flumen::CRtspRealStream;
using Ostrel::Flumen::RtspRealStreamKey;
using SourcePtr = Component::TComPtr<Stream::IStreamSource>;

// Starts from the none record, so fields not named here keep its values.
Component::ServerInfo remoteDevice(const char* address, int port, const char* user, const char* password)
{
    Component::ServerInfo info = Component::ServerInfo::none;
    info.address = address;
    info.port = port;
    info.userName = user;
    info.password = password;
    return info;
}

// Asks for a shared instance: the same device, channel and stream give the same object while
// someone holds it. The channel counts from 0 here and from 1 in the URL.
SourcePtr liveSource(const Component::ServerInfo& info, uint32_t channel, int stream)
{
    return Component::getComponentInstance<Stream::IStreamSource>(Component::ClassID("Rtsp.MediaRealStream"), info,
                                                                  channel, stream, std::string("Ostrel3"));
}

// Builds an equal procedure on each call, so a start and a later stop for the same consumer match
// without keeping the object.
Stream::IStreamSource::FrameProc procOf(CConsumer& consumer)
{
    return Stream::IStreamSource::FrameProc(&CConsumer::onPacket, &consumer);
}

class StreamSourceTest : public testing::Test {
protected:
    // Inherited by ServedSourceTest, so gtest runs it once for each of the two suites and the
    // registration has to bear a repeat.
    static void SetUpTestSuite() { initFlumenRtspStreamSourceComponent(); }
};

// Nothing is started here, so the address is never dialled; the test is about object identity and
// the URL alone.
TEST_F(StreamSourceTest, LiveSourcesAreSharedByUrlAndCredentials)
{
    const Component::ServerInfo a = remoteDevice("10.1.2.3", 554, "admin", "one");
    const Component::ServerInfo other = remoteDevice("10.1.2.3", 554, "admin", "two");
    SourcePtr first = liveSource(a, 0, 0);
    SourcePtr again = liveSource(a, 0, 0);
    SourcePtr extra = liveSource(a, 0, 1);
    // Only the password differs. Sharing by URL alone would let a caller with other credentials
    // join a session opened under someone else's login.
    SourcePtr otherLogin = liveSource(other, 0, 0);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.get(), again.get());
    EXPECT_NE(first.get(), extra.get());
    EXPECT_NE(first.get(), otherLogin.get());
    auto* real = dynamic_cast<CRtspRealStream*>(first.get());
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->url(), "rtsp://10.1.2.3:554/cam/realmonitor?channel=1&subtype=0&proto=Private3");
    EXPECT_EQ(real->getKey().password, "one");
    // Once every holder let go, the next request makes a new source.
    first = SourcePtr();
    again = SourcePtr();
    // Only emptiness is checked: the new object may land on the address of the freed one, so
    // comparing pointers would prove nothing.
    SourcePtr fresh = liveSource(a, 0, 0);
    EXPECT_FALSE(fresh.empty());
}

TEST_F(StreamSourceTest, PlaybackFactoryBuildsTheUrlFromTheRequest)
{
    // Port 0 stands for the default: the expected URLs below carry 554.
    const Component::ServerInfo device = remoteDevice("10.1.2.3", 0, "admin", "pw");
    Json::Value request(Json::objectValue);
    // Counted from 0, so 2 becomes channel=3 in the URL.
    request["Channel"] = 2;
    request["VideoStream"] = "Main";
    request["StartTime"] = "2024_01_02_03_04_05";
    request["EndTime"] = "2024_01_02_04_04_05";
    SourcePtr byTime = Component::getComponent<Stream::IStreamSource>(
        Component::ClassID("Rtsp.MediaFileStream"), device, static_cast<const Json::Value&>(request),
        std::string("Ostrel3"));
    ASSERT_FALSE(byTime.empty());
    auto* file = dynamic_cast<CRtspFileStream*>(byTime.get());
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->url(), "rtsp://10.1.2.3:554/cam/playback?channel=3&subtype=0&starttime=2024_01_02_03_04_05"
                           "&endtime=2024_01_02_04_04_05&proto=Private3");

    // Stream names are case-sensitive. The refusal shows as an empty pointer, not as a fall back
    // to the main stream.
    request["VideoStream"] = "main";
    EXPECT_TRUE(Component::getComponent<Stream::IStreamSource>(Component::ClassID("Rtsp.MediaFileStream"), device,
                                                               static_cast<const Json::Value&>(request),
                                                               std::string("Ostrel3"))
                    .empty());
    request["VideoStream"] = "Main";
    EXPECT_TRUE(Component::getComponent<Stream::IStreamSource>(Component::ClassID("Rtsp.MediaFileStream"), device,
                                                               static_cast<const Json::Value&>(request),
                                                               std::string("AXIS"))
                    .empty())
        << "recordings by time only from the private protocols";

    // A string in place of the JSON request selects playback by path: the path follows the port as
    // it is, and this protocol name adds no proto parameter.
    SourcePtr byPath = Component::getComponent<Stream::IStreamSource>(
        Component::ClassID("Rtsp.MediaFileStream"), device, std::string("rec/a.mp4"), std::string("Private"));
    ASSERT_FALSE(byPath.empty());
    EXPECT_EQ(dynamic_cast<CRtspFileStream*>(byPath.get())->url(), "rtsp://10.1.2.3:554/rec/a.mp4");
}

TEST_F(StreamSourceTest, UserManagerOfTheIdentityRefusesEverything)
{
    auto manager = Component::getComponentInstance<Manager::IUserManager>(Component::ClassID("Rtsp"),
                                                                          Component::ServerInfo::none);
    EXPECT_TRUE(manager.empty()) << "the identity's manager is never handed out";
    // Registering again registers nothing new and keeps the factories working.
    initFlumenRtspStreamSourceComponent();
    // A source can still be built after the second registration, which shows that the factories
    // survived it.
    EXPECT_FALSE(liveSource(remoteDevice("10.1.2.3", 554, "a", "b"), 0, 0).empty());
}

// One row of the options test. A null json marks the rows that are about ExtendedUrl, whose long
// text is built in the test rather than in the table.
struct OptionCase {
    const char* name;
    const char* json;
    // The expected result of setOptions. A refused row still has its URL and transport checked.
    bool accepted;
    // Null means that the 255-character text is expected; an empty string means that nothing is
    // added.
    const char* urlTail; // what the driver's URL gains
    const char* transport;
    // Compared only when the options were accepted.
    int socketType;
};

// Runs each row on a new source that is never started, so only the effect of the options shows.
// The first row refuses multicast over TCP, yet the URL part is already there. With UDP the same
// flag turns the transport into MultiCast. The key exchange adds srtpmode=1 over UDP but nothing
// over TCP, which is also the transport when none is named.
TEST_F(StreamSourceTest, LiveSourceOptionsShapeTheStart)
{
    // The two sides of the length limit: 255 characters are appended in full, while 256 are left
    // out without failing setOptions.
    const std::string ext255(255, 'e');
    const std::string ext256(256, 'e');
    const OptionCase cases[] = {
        {"tcp and multicast", R"({"TransType": "RtpOverRtsp", "Multicast": true})", false, "&unicast=false", "RtpOverRtsp", 1},
        {"udp multicast, private packets", R"({"TransType": "RtpOverUdp", "Multicast": true, "OXPacket": true})", true,
         "&unicast=false&oxpacket=true", "MultiCast", 1},
        {"key exchange over tls",
         R"({"SetSocketType": "SSLSocket", "TransType": "RtpOverUdp", "SetSrtpKeyExchangeType": "ServerMikeyMode"})",
         true, "&srtpmode=1", "RtpOverUdp", 8},
        {"tls over tcp keeps srtp off", R"({"SetSocketType": "SSLSocket", "SetSrtpKeyExchangeType": "ServerMikeyMode"})",
         true, "", "RtpOverRtsp", 8},
        {"oxts socket", R"({"SetSocketType": "OxtsSocket"})", true, "", "RtpOverRtsp", 5},
        {"small buffers only warn", R"({"SockRecvBufSize": 4096, "setBufferStrategy": 1, "SetRealTimeRecv": true})",
         true, "", "RtpOverRtsp", 1},
        {"extended url of 255", nullptr, true, nullptr, "RtpOverRtsp", 1},
        {"extended url of 256", nullptr, true, "", "RtpOverRtsp", 1},
    };
    for (const OptionCase& c : cases) {
        Json::Value options;
        if (c.json) {
            Json::CharReaderBuilder builder;
            std::string errors;
            std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
            // The reader takes a pointer range, so the text needs a named string that lives
            // through the parse.
            const std::string text = c.json;
            ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &options, &errors)) << c.name;
        } else {
            // Both rows have a null json and differ only in urlTail: null picks the 255
            // characters, the empty string the 256.
            options["ExtendedUrl"] = c.urlTail ? ext256 : ext255;
        }
        // Built directly instead of through the factory, so rows cannot share an instance. The
        // object is released with destroy(), not delete.
        auto* source = new CRtspRealStream(RtspRealStreamKey{"rtsp://10.1.2.3:554/cam/realmonitor?channel=1", "a", "b"});
        EXPECT_EQ(source->setOptions(options), c.accepted) << c.name;
        const std::string tail = c.urlTail ? c.urlTail : ext255;
        EXPECT_EQ(source->startUrl(), "rtsp://10.1.2.3:554/cam/realmonitor?channel=1" + tail) << c.name;
        EXPECT_EQ(source->transport(), c.transport) << c.name;
        if (c.accepted) {
            EXPECT_EQ(source->driver()->socketType(), c.socketType) << c.name;
        }
        source->destroy();
    }
}

// Works on a source that was never started: a nonzero second argument is refused by both seeks,
// while a plain seek in seconds is accepted ahead of the play.
TEST_F(StreamSourceTest, PlaybackSourceRefusesFrameStepping)
{
    auto* source = new CRtspFileStream("rtsp://10.1.2.3:554/a.mp4", "a", "b");
    EXPECT_FALSE(source->seekBySeconds(2, 1));
    EXPECT_FALSE(source->seek(100, 2));
    EXPECT_TRUE(source->seekBySeconds(2, 0)) << "stored for the next play";
    Fundus::CTime time;
    EXPECT_FALSE(source->getTime(time)) << "no frame yet";
    EXPECT_FALSE(source->pause()) << "not playing";
    float speed = 0;
    // The speed can be read before any play and is then 1.
    EXPECT_TRUE(source->getSpeed(speed));
    EXPECT_FLOAT_EQ(speed, 1.0f);
    Json::Value raw(Json::objectValue);
    raw["SrcType"] = "raw";
    // This option changes url() itself, unlike the live source, where the additions are read from
    // startUrl().
    EXPECT_TRUE(source->setOptions(raw));
    EXPECT_EQ(source->url(), "rtsp://10.1.2.3:554/a.mp4&srctype=raw");
    source->destroy();
}

// Adds the host shared by the whole process to the base fixture. Tests run against the same server
// one after another, so each has to stop what it started.
class ServedSourceTest : public StreamSourceTest {
protected:
    void SetUp() override
    {
        // A null host leaves the reason in m_why. The skip here keeps the test body from running,
        // so the bodies and device() can use m_host without a check.
        m_host = sharedHost(m_why);
        if (!m_host)
            FLUMEN_SKIP_OR_FAIL() << m_why;
    }
    void TearDown() override
    {
        std::string why;
        // Checked after each test, so a host that broke is reported by the test during which it
        // happened. The null check matters because TearDown also runs after the skip.
        if (m_host && !IsSkipped()) {
            EXPECT_TRUE(m_host->healthy(why)) << why;
        }
    }
    // Needs a host that is running, as both the port and the password come from it.
    Component::ServerInfo device() const
    {
        return remoteDevice("127.0.0.1", m_host->port(), "admin", m_host->password().c_str());
    }

    TestSupport::CServedHost* m_host = nullptr;
    std::string m_why;
};

// Follows one source through its whole life: the first consumer starts the driver, a second joins
// the running session, and the driver stops when the last one leaves.
TEST_F(ServedSourceTest, LiveSourceRunsFromFirstConsumerToLast)
{
    SourcePtr source = liveSource(device(), 0, 0);
    ASSERT_FALSE(source.empty());
    auto* real = dynamic_cast<CRtspRealStream*>(source.get());
    ASSERT_NE(real, nullptr);
    CConsumer first, second;
    ASSERT_TRUE(source->start(procOf(first)));
    // Attaching twice succeeds but adds no second entry: one stop for this consumer is enough for
    // the source to reach stateStopped further down.
    EXPECT_TRUE(source->start(procOf(first))) << "already attached";
    ASSERT_TRUE(source->start(procOf(second)));
    ASSERT_TRUE(first.waitPackets(25, 20s)) << "no live frames";
    ASSERT_TRUE(second.waitPackets(25, 20s));
    Fundus::CTime time;
    EXPECT_TRUE(source->getTime(time));
    EXPECT_TRUE(source->setIFrame());
    int error = 0;
    EXPECT_TRUE(source->getError(error));
    EXPECT_EQ(error, -1) << "nothing failed";

    // The first consumer leaves; the other keeps receiving.
    EXPECT_TRUE(source->stop(procOf(first)));
    // The driver must stay up, since the second consumer is still attached.
    EXPECT_EQ(real->driver()->state(), CRtspClient::stateStarted);
    // The counter never goes back, so the wait needs the present total plus 25; a bare 25 would be
    // met by packets from before the stop.
    const long seen = second.packets();
    EXPECT_TRUE(second.waitPackets(seen + 25, 20s));
    EXPECT_TRUE(source->stop(procOf(second)));
    // Checked right after stop() returns, without a wait: the last stop brings down the source and
    // its driver before it comes back.
    EXPECT_EQ(real->state(), CRtspRealStream::stateStopped);
    EXPECT_EQ(real->driver()->state(), CRtspClient::stateStopped);
    EXPECT_FALSE(first.ended()) << "a stop is no failure";

    // And it starts again.
    CConsumer third;
    // Uses the same source object, so a stop must leave it ready for another start.
    ASSERT_TRUE(source->start(procOf(third)));
    EXPECT_TRUE(third.waitPackets(25, 20s));
    EXPECT_TRUE(source->stop(procOf(third)));
}

// A consumer that leaves from inside its own frame procedure (hosts do):
// the driver stops on the media thread without waiting for itself.
class CLeavingConsumer {
public:
    // Keeps a plain pointer, so the test has to hold the source for as long as packets may arrive.
    explicit CLeavingConsumer(Stream::IStreamSource* source) : m_source(source) {}
    void onPacket(const Stream::CMediaFrame& packet)
    {
        // exchange lets just one packet through to the stop, even if another arrives while that
        // stop is still running.
        if (m_left.exchange(true))
            return;
        // Stores the result of stop(), so a refused stop leaves the flag false and waitLeft() runs
        // into its timeout.
        m_stopped = m_source->stop(Stream::IStreamSource::FrameProc(&CLeavingConsumer::onPacket, this));
        // The flag is set outside the mutex, so the lock is taken before notifying. Without it the
        // signal could fall between the waiter's check and its sleep, and be missed until the
        // timeout.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cond.notify_all();
    }
    bool waitLeft(std::chrono::milliseconds timeout)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cond.wait_for(lock, timeout, [&] { return m_stopped.load(); });
    }

private:
    Stream::IStreamSource* m_source;
    // Set on entry, whereas m_stopped is set after stop() has returned; the waiter needs the later
    // of the two.
    std::atomic<bool> m_left{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::condition_variable m_cond;
};

// The stop comes from the thread that delivers the frames. Waiting there for that same thread to
// end would never finish.
TEST_F(ServedSourceTest, LastConsumerLeavesFromItsFrameProcedure)
{
    SourcePtr source = liveSource(device(), 0, 0);
    ASSERT_FALSE(source.empty());
    CLeavingConsumer consumer(source.get());
    ASSERT_TRUE(source->start(Stream::IStreamSource::FrameProc(&CLeavingConsumer::onPacket, &consumer)));
    ASSERT_TRUE(consumer.waitLeft(20s));
    auto* real = dynamic_cast<CRtspRealStream*>(source.get());
    // Once waitLeft() succeeds, stop() has returned, so both states can be read without a further
    // wait.
    EXPECT_EQ(real->state(), CRtspRealStream::stateStopped);
    EXPECT_EQ(real->driver()->state(), CRtspClient::stateStopped);
    CConsumer next;
    // A new start after such a stop shows that nothing of the old session blocks the next one.
    ASSERT_TRUE(source->start(procOf(next)));
    EXPECT_TRUE(next.waitPackets(10, 20s));
    EXPECT_TRUE(source->stop(procOf(next)));
}

// The login is checked after start() has returned, so start succeeds and the refusal arrives later
// as the empty packet.
TEST_F(ServedSourceTest, WrongPasswordEndsTheLiveSource)
{
    SourcePtr source = liveSource(remoteDevice("127.0.0.1", m_host->port(), "admin", "wrong"), 0, 0);
    ASSERT_FALSE(source.empty());
    CConsumer consumer;
    ASSERT_TRUE(source->start(procOf(consumer)));
    ASSERT_TRUE(consumer.waitEnd(30s)) << "the refused login reaches the consumer";
    // The end came without a single valid packet before it.
    EXPECT_EQ(consumer.packets(), 0);
    auto* real = dynamic_cast<CRtspRealStream*>(source.get());
    EXPECT_EQ(real->state(), CRtspRealStream::stateFailed);
    CConsumer late;
    // A failed source refuses newcomers while the old consumer is attached, so it does not restart
    // under a consumer that was already told of the end.
    EXPECT_FALSE(source->start(procOf(late))) << "failed until every consumer left";
    // The consumer still has to leave after the failure. This last stop turns stateFailed into
    // stateStopped.
    EXPECT_TRUE(source->stop(procOf(consumer)));
    EXPECT_EQ(real->state(), CRtspRealStream::stateStopped);
}

// Takes one recording through pause, seek, resume and double speed to its end, asking for it by
// path instead of by time.
TEST_F(ServedSourceTest, PlaybackSourcePlaysPausesSeeksAndEnds)
{
    SourcePtr source = Component::getComponent<Stream::IStreamSource>(
        Component::ClassID("Rtsp.MediaFileStream"), device(), std::string("h264_aac.mp4"), std::string("Private"));
    ASSERT_FALSE(source.empty());
    CConsumer consumer;
    ASSERT_TRUE(source->start(procOf(consumer)));
    ASSERT_TRUE(consumer.waitPackets(10, 20s)) << "no frames of the recording";
    Fundus::CTime time;
    EXPECT_TRUE(source->getTime(time));
    ASSERT_TRUE(source->pause());
    // The seek is made during the pause, so the resume that follows has to continue from the new
    // position.
    EXPECT_TRUE(source->seekBySeconds(1, 0));
    ASSERT_TRUE(source->resume());
    EXPECT_TRUE(source->setSpeed(2.0f));
    float speed = 0;
    EXPECT_TRUE(source->getSpeed(speed));
    EXPECT_FLOAT_EQ(speed, 2.0f);
    // Read after the resume and the change of speed, so ten more packets show that delivery went
    // on after both.
    const long seen = consumer.packets();
    EXPECT_TRUE(consumer.waitPackets(seen + 10, 20s)) << "no frames after the seek";
    // The 4 s recording ends: the consumer is told with an empty packet.
    EXPECT_TRUE(consumer.waitEnd(30s));
    auto* file = dynamic_cast<CRtspFileStream*>(source.get());
    // The natural end of a recording leaves the same state as a failure, so the state alone does
    // not tell the two apart.
    EXPECT_EQ(file->state(), CRtspFileStream::stateFailed);
    CConsumer late;
    // As with the live source, no one can join until the consumer that saw the end has left.
    EXPECT_FALSE(source->start(procOf(late)));
    EXPECT_TRUE(source->stop(procOf(consumer)));
    // The last stop clears the ended state and leaves the source idle.
    EXPECT_EQ(file->state(), CRtspFileStream::stateIdle);
}

} // namespace
} // namespace SourceTest
