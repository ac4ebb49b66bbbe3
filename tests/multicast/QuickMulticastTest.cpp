// The quick multicast sender ("Flumen.UdpMediaSender") and its UDP stream
// sender: destinations, settings, the media description from the "Encode"
// table, frames joined from pieces, and RTP that ffmpeg decodes through the
// description the library wrote.

#include "support/MissingPeer.h"
#include "support/LoopbackMulticast.h"
#include "MulticastTestSupport.h"

#include "Component/Component.h"
#include "Corsa/IStreamParseCreater.h"
#include "Flumen/IUdpMediaSender.h"
#include "Fundus/Error.h"
#include "Manager/IConfigManager.h"
#include "QuickMulticast/QuickMulticast.h"
#include "QuickMulticast/UdpStreamSender.h"
#include "Stream/MediaFrameInfo.h"
#include "Stream/StreamSource.h"
#include "components/HostFactory.h"
#include "support/Ffprobe.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

using namespace Ostrel::Flumen;
using namespace MulticastTest;

namespace {

// The host's configuration manager, holding only the "Encode" table.
class CEncodeTable : public Manager::IConfigManager {
public:
    // The table is a member of the fixture, so releasing it through the interface must not free
    // it.
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Host::hostComponentVersion("CEncodeTable"); }
    // Hands out a copy made under the lock; a name other than "Encode" gives false and leaves the
    // caller's table untouched.
    bool getConfig(const char* name, Json::Value& table) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (std::strcmp(name, "Encode") != 0) return false;
        table = m_table;
        return true;
    }
    // Other names are accepted as well, but their callbacks are not kept and so are never called.
    bool attach(const char* name, Proc proc) override
    {
        std::lock_guard<std::mutex> g(m_mutex);
        if (std::strcmp(name, "Encode") == 0) m_procs.push_back(proc);
        return true;
    }
    // Stores the table, then tells the attached callbacks on the caller's thread. Tests rely on
    // that: the effect of a change can be checked as soon as set() returns.
    void set(const Json::Value& table)
    {
        std::vector<Proc> procs;
        {
            std::lock_guard<std::mutex> g(m_mutex);
            m_table = table;
            // The callbacks run from a copy, outside the lock, because one that calls getConfig()
            // would otherwise block on the mutex its own thread holds.
            procs = m_procs;
        }
        int result = 0;
        for (auto& p : procs) p(table, result);
    }

private:
    std::mutex m_mutex;
    Json::Value m_table;
    std::vector<Proc> m_procs;
};

// Builds a table with one channel: an array whose element 0 holds one MainFormat entry and four
// equal ExtraFormat entries. Tests reach into it by that path, as in
// g726[0]["MainFormat"][0]["Audio"]["Mode"]. With audioEnable false the audio codec is still
// filled in; only the flag differs.
Json::Value encodeTable(const char* video, const char* audio, int frequency, bool audioEnable, int bitRate = 1024)
{
    Json::Value entry;
    entry["Video"]["Compression"] = video;
    entry["Video"]["BitRate"] = bitRate;
    entry["Video"]["BitRateControl"] = "CBR";
    entry["Audio"]["Compression"] = audio;
    entry["Audio"]["Frequency"] = frequency;
    entry["AudioEnable"] = audioEnable;
    entry["VideoEnable"] = true;
    Json::Value channel;
    channel["MainFormat"].append(entry);
    for (int i = 0; i < 4; ++i) channel["ExtraFormat"].append(entry);
    Json::Value table(Json::arrayValue);
    table.append(channel);
    return table;
}

// A packet as the host's live source delivers it: the private frame with its
// frame information as extra data.
Stream::CMediaFrame hostPacket(const Corsa::CMediaFrame& frame, const uint8_t* data, size_t size, bool first,
                               bool last)
{
    // Room for the payload plus the extra data, which must be large enough for the memcpy below.
    Stream::CMediaFrame packet(Memory::CPacket(size, sizeof(Stream::MediaFrameInfo)));
    packet.append(data, size);
    Stream::MediaFrameInfo info{};
    // Folds the frame types into two kinds: an 'I' frame gets kind 'V', while frameType below
    // keeps the 'I'.
    info.kind = frame.getType() == 'A' ? 'A' : 'V';
    info.firstPiece = first ? 1 : 0;
    info.lastPiece = last ? 1 : 0;
    info.frameType = frame.getType();
    info.sequence = static_cast<uint32_t>(frame.getSequence());
    // The length of the whole frame, not of this piece: a 300 byte piece of a 900 byte frame still
    // says 900.
    info.frameLength = static_cast<uint32_t>(frame.size());
    info.timeStamps[0] = frame.getPts();
    std::memcpy(packet.getExtraData(), &info, sizeof info);
    return packet;
}

// The host's live stream of channel 0: the clip in a loop at its own pace.
class CClipSource : public Stream::IStreamSource {
public:
    // Keeps a reference, so the list must outlive the source and must not change while the thread
    // runs.
    explicit CClipSource(const std::vector<Corsa::CMediaFrame>& frames) : m_frames(frames) {}
    ~CClipSource() override { stop(FrameProc()); }
    void destroy() override {}
    Fundus::CVersion getVersion() override { return Host::hostComponentVersion("CClipSource"); }
    bool start(FrameProc proc) override
    {
        // A second start() replaces the handler and leaves the running thread alone, so one
        // handler at a time gets the frames. The counter goes up on each call, whether or not a
        // thread was made.
        std::lock_guard<std::mutex> g(m_mutex);
        m_proc = proc;
        ++starts;
        if (!m_thread.joinable()) {
            m_stop = false;
            m_thread = std::thread([this] { run(); });
        }
        return true;
    }
    // Ends the delivery whatever handler is passed. It returns once the thread has ended, so no
    // frame arrives afterwards, and a later start() makes a new thread. It must not be called from
    // the frame handler, since the thread would then join itself.
    bool stop(FrameProc) override
    {
        ++stops;
        m_stop = true;
        // Joined without holding m_mutex, which run() takes for each frame; holding it here could
        // leave both threads waiting.
        if (m_thread.joinable()) m_thread.join();
        return true;
    }
    std::atomic<int> starts{0}, stops{0};

private:
    void run()
    {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t base = 0;
        while (!m_stop) {
            for (const auto& f : m_frames) {
                // Deadlines count from t0 instead of from the previous frame, so a slow handler
                // does not shift the whole clip. In the second round of a clip whose last pts is
                // 960, a frame with pts 40 is due at 1040 ms.
                auto due = t0 + std::chrono::milliseconds(f.getPts() + base);
                // Short sleeps let stop() take effect within a few milliseconds, even when the
                // next frame is far off.
                while (!m_stop && std::chrono::steady_clock::now() < due)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                if (m_stop) return;
                Corsa::CMediaFrame copy(f);
                copy.setPts(f.getPts() + base);
                // The whole frame travels as one packet, so it is both first and last piece; the
                // joining of pieces has a test of its own.
                Stream::CMediaFrame packet = hostPacket(copy, f.getBuffer(), f.size(), true, true);
                FrameProc proc;
                {
                    std::lock_guard<std::mutex> g(m_mutex);
                    // Copied so that the handler runs without the lock and a concurrent start() is
                    // not held up by it.
                    proc = m_proc;
                }
                proc(packet);
            }
            base += m_frames.empty() ? 40 : m_frames.back().getPts() + 40;
        }
    }

    const std::vector<Corsa::CMediaFrame>& m_frames;
    std::mutex m_mutex;
    FrameProc m_proc;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CClipSourceFactory : public Stream::IStreamSource::IFactory {
public:
    explicit CClipSourceFactory(CClipSource& source) : m_source(source) {}
    const char* getClassID() override { return "Local.MediaRealStream"; }
    using Stream::IStreamSource::IFactory::create;
    // The rule is recorded before the channel is looked at, so it is known even for a refused
    // request. Channels other than 0 and streams other than 0 get null, which is how a test
    // obtains a sender without a source.
    Component::IUnknown* instance(uint32_t channel, int stream, const std::string& rule) override
    {
        lastRule = rule;
        return channel == 0 && stream == 0 ? &m_source : nullptr;
    }
    std::string lastRule;

private:
    CClipSource& m_source;
};

address_info destination(const std::string& ip, int port, MEDIA_TYPE type, int ttl = 1)
{
    address_info info;
    // snprintf cuts an address that is too long and still ends it with a zero byte.
    std::snprintf(info.ip, sizeof info.ip, "%s", ip.c_str());
    info.port = port;
    info.ttl = ttl;
    info.type = type;
    return info;
}

// Every test makes its senders with keys of its own: a sender lives until the
// process ends.
class QuickMulticast : public ::testing::Test {
protected:
    // The table is filled before the factories are registered, so a sender made by a test finds a
    // complete configuration from the start. No callback is attached to this table yet, so set()
    // merely stores it.
    void SetUp() override
    {
        Corsa::initCorsaParseCreaterComponent();
        initFlumenQuickMulticastComponent();
        m_frames = loadClip("h264_aac.mp4");
        m_encode.set(encodeTable("H.264", "G.711A", 8000, true));
        m_configFactory.registerFactory(Manager::IConfigManager::IFactory::iid());
        m_sourceFactory.registerFactory(Stream::IStreamSource::IFactory::iid());
    }
    // Senders are stopped and cleaned first, while the source and the configuration are still
    // registered. The results are ignored because many tests leave nothing to stop or clean. The
    // clip thread is then ended before the frames it reads are destroyed.
    void TearDown() override
    {
        for (auto& s : m_senders) {
            s->Stop(MEDIA_TYPE_ALL);
            s->Clean(MEDIA_TYPE_ALL);
        }
        m_senders.clear();
        m_source.stop(Stream::IStreamSource::FrameProc());
        m_sourceFactory.unregisterFactory(Stream::IStreamSource::IFactory::iid());
        m_configFactory.unregisterFactory(Manager::IConfigManager::IFactory::iid());
    }
    // The three numbers and a fixed trailing 0 select the instance, so equal arguments give the
    // same sender. It is remembered for TearDown(); asking twice lists it twice, which merely
    // repeats the clean-up.
    Component::TComPtr<IUdpMediaSender> sender(uint32_t channel, uint32_t stream, uint32_t a)
    {
        auto s = Component::getComponentInstance<IUdpMediaSender>(Component::ClassID::local,
                                                                   Component::ServerInfo::none, channel, stream, a, 0u);
        if (s) m_senders.push_back(s);
        return s;
    }
    // Opens the implementation behind the interface, for state that the interface does not show.
    // The result is null if the pointer is null or of another class.
    static CQuickMulticast* impl(const Component::TComPtr<IUdpMediaSender>& s)
    {
        return dynamic_cast<CQuickMulticast*>(s.get());
    }

    // Declaration order matters from here on: the source refers to m_frames and the factories to
    // the objects they hand out, so what is referred to is built earlier and destroyed later.
    std::vector<Corsa::CMediaFrame> m_frames;
    CEncodeTable m_encode;
    Host::TSharedInstanceFactory<Manager::IConfigManager> m_configFactory{m_encode};
    CClipSource m_source{m_frames};
    CClipSourceFactory m_sourceFactory{m_source};
    std::vector<Component::TComPtr<IUdpMediaSender>> m_senders;
};

} // namespace

TEST(QuickMulticastAddress, MulticastAndFamilyFromTheText)
{
    struct Case {
        const char* text;
        bool multicast;
        bool ipv6;
    } cases[] = {{"224.0.0.1", true, false},   {"239.255.255.250", true, false}, {"240.0.0.1", false, false},
                 {"223.255.255.255", false, false}, {"ff0e::1", true, true},      {"FF02::1", true, true},
                 {"fe80::1", false, true},      {"10.0.0.1", false, false}};
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a function that left it unwritten
        // would fail the check.
        bool ipv6 = !c.ipv6;
        EXPECT_EQ(c.multicast, CQuickMulticast::is_multicast_addr(c.text, ipv6)) << c.text;
        EXPECT_EQ(c.ipv6, ipv6) << c.text;
    }
}

TEST_F(QuickMulticast, OneSenderPerKeyWithTheEncodeTablesDescription)
{
    auto a = sender(0, 0, 101);
    auto same = sender(0, 0, 101);
    auto other = sender(0, 0, 102);
    ASSERT_TRUE(a);
    EXPECT_EQ(a.get(), same.get());
    EXPECT_NE(a.get(), other.get());
    // No Start() has been called yet, so the source was already requested while the sender was
    // being made.
    EXPECT_EQ("Ostrel3", m_sourceFactory.lastRule);
    EXPECT_EQ(std::string("Flumen.UdpMediaSender"), a->getVersion().getName());

    // Ports are 0 because the description is made before a destination is known. Video comes first
    // with payload type 96, and PCMA has its static type 8. The blank line at the end comes with
    // the audio part; the video-only description below ends without it.
    EXPECT_EQ("m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=recvonly\r\na=rtpmap:96 H264/90000\r\n"
              "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=recvonly\r\na=rtpmap:8 PCMA/8000\r\n\r\n",
              impl(a)->sdp());
    // A change of the table rebuilds it; audio off leaves only the video part.
    m_encode.set(encodeTable("H.265", "G.711A", 8000, false));
    EXPECT_EQ("m=video 0 RTP/AVP 98\r\na=control:trackID=0\r\na=recvonly\r\na=rtpmap:98 H265/90000\r\n",
              impl(a)->sdp());
    // G.726 by mode, and an unknown audio name at 8000 Hz falling back to PCMA.
    Json::Value g726 = encodeTable("H.264", "G.726", 8000, true);
    // Mode selects the G.726 rate; 3 gives the 32 kbit/s variant.
    g726[0]["MainFormat"][0]["Audio"]["Mode"] = 3;
    m_encode.set(g726);
    EXPECT_NE(std::string::npos, impl(a)->sdp().find("a=rtpmap:97 G726-32/8000")) << impl(a)->sdp();
    m_encode.set(encodeTable("H.264", "NoSuchCodec", 8000, true));
    EXPECT_NE(std::string::npos, impl(a)->sdp().find("a=rtpmap:8 PCMA/8000")) << impl(a)->sdp();
    // An unknown video name keeps the description it had.
    std::string before = impl(a)->sdp();
    m_encode.set(encodeTable("H.266", "G.711A", 8000, true));
    EXPECT_EQ(before, impl(a)->sdp());

    // Snapshot and unknown stream types have no description at all.
    auto snapshot = sender(0, 4, 103);
    // Streams 4 and 5 still give usable sender objects; it is their description that stays empty.
    auto five = sender(0, 5, 104);
    EXPECT_EQ("", impl(snapshot)->sdp());
    EXPECT_EQ("", impl(five)->sdp());
}

TEST_F(QuickMulticast, EncodeTableOfTheWrongShapeKeepsTheLastGoodDescription)
{
    auto a = sender(0, 0, 105);
    ASSERT_TRUE(a);
    const std::string good = impl(a)->sdp();
    ASSERT_FALSE(good.empty());
    // Remembered to show below that a refused table changes neither the description nor the
    // policy.
    const int bitrate = impl(a)->uniformPolicy().bitrate;
    Json::Value half = encodeTable("H.266", "G.711A", 8000, true, bitrate * 2);  // bad codec, new bit rate
    // The fault moves inward from case to case: a scalar for the table, for the channel, for
    // MainFormat, for its entry, for Video and for the codec name. The last two swap containers,
    // with an array where the channel object belongs and an object where the table array belongs.
    const char* shapes[] = {R"("Encode")", "5", "[5]", R"([{"MainFormat":5}])", R"([{"MainFormat":[7]}])",
                            R"([{"MainFormat":[{"Video":"x"}]}])", R"([{"MainFormat":[{"Video":{"Compression":3}}]}])",
                            R"([[{"MainFormat":[]}]])", R"({"MainFormat":[{}]})"};
    for (const char* text : shapes) {
        Json::Value table;
        ASSERT_TRUE(Json::Reader().parse(text, table)) << text;
        // JsonCpp can throw when a value of the wrong type is accessed by key or index. The
        // callback runs inside set(), so an exception escaping from the library would surface
        // here.
        EXPECT_NO_THROW(m_encode.set(table)) << text;
        EXPECT_EQ(good, impl(a)->sdp()) << text;
    }
    // The shape is right and the doubled bit rate is valid on its own, but the codec is unknown.
    // An update that took values over one by one would keep the new rate and fail the second
    // check.
    m_encode.set(half);
    EXPECT_EQ(good, impl(a)->sdp());
    EXPECT_EQ(bitrate, impl(a)->uniformPolicy().bitrate);
}

TEST_F(QuickMulticast, StartStopStatusAndSettings)
{
    auto s = sender(0, 0, 201);
    ASSERT_TRUE(s);
    EXPECT_EQ(-1, s->GetStatus());
    EXPECT_TRUE(s->Stop(MEDIA_TYPE_ALL)); // nothing started: the source is not touched
    EXPECT_EQ(0, m_source.stops.load());
    EXPECT_TRUE(s->Start(MEDIA_TYPE_AUDIO));
    EXPECT_TRUE(s->Start(MEDIA_TYPE_VIDEO));
    // The status is 3 with both media running, 1 with just video left and -1 when idle.
    EXPECT_EQ(3, s->GetStatus());
    EXPECT_TRUE(s->Stop(MEDIA_TYPE_AUDIO));
    EXPECT_EQ(1, s->GetStatus());
    // The source is shared by both media, so stopping one must leave it running; it is stopped
    // once, when the second ends.
    EXPECT_EQ(0, m_source.stops.load());
    EXPECT_TRUE(s->Stop(MEDIA_TYPE_VIDEO));
    EXPECT_EQ(-1, s->GetStatus());
    EXPECT_EQ(1, m_source.stops.load());

    // The source factory has nothing for channel 3, so the sender exists but cannot start.
    auto noSource = sender(3, 0, 202);
    EXPECT_FALSE(noSource->Start(MEDIA_TYPE_ALL));

    // The accepted RTP lengths run from 500 to 2000 inclusive; the values tried are both limits
    // and their neighbours outside.
    int32_t len = 499;
    EXPECT_EQ(-1, s->SetConfig(mediaSendRtpLen, &len));
    len = 2001;
    EXPECT_EQ(-1, s->SetConfig(mediaSendRtpLen, &len));
    len = 500;
    EXPECT_EQ(0, s->SetConfig(mediaSendRtpLen, &len));
    len = 2000;
    EXPECT_EQ(0, s->SetConfig(mediaSendRtpLen, &len));
    EXPECT_EQ(2000, impl(s)->rtpConfig().maxRtpLen);
    EXPECT_EQ(-1, s->SetConfig(mediaSendRtpLen, nullptr));
    EXPECT_EQ(-1, s->SetConfig(static_cast<mediasender_config_t>(9), &len));
    // The policy is passed as a plain array of nine 32-bit values, the second being the maximum
    // delay read back below.
    int32_t policy[9] = {2, 50, 3, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, s->SetConfig(mediaSendUniformPolicy, policy));
    EXPECT_EQ(50, impl(s)->uniformPolicy().maxDelay);
}

TEST_F(QuickMulticast, DestinationsAreAddedReplacedAndCleaned)
{
    auto s = sender(0, 0, 301);
    ASSERT_TRUE(s);
    EXPECT_EQ(-1, s->AddTransfDst(nullptr, 1, nullptr));
    address_info none[1];
    EXPECT_EQ(-1, s->AddTransfDst(none, 0, nullptr));
    EXPECT_EQ(-1, s->Clean(MEDIA_TYPE_ALL)); // no destination, no sender

    // The entry typed ALL is passed over without failing the call, so the two single-medium
    // entries around it still take effect.
    address_info list[3] = {destination("239.10.3.1", 46100, MEDIA_TYPE_VIDEO),
                            destination("239.10.3.1", 46102, MEDIA_TYPE_ALL), // skipped
                            destination("239.10.3.1", 46104, MEDIA_TYPE_AUDIO)};
    EXPECT_EQ(0, s->AddTransfDst(list, 3, nullptr));
    EXPECT_TRUE(impl(s)->hasSender());
    EXPECT_EQ(0, s->AddTransfDst(list, 1, nullptr)); // the same video destination again

    // Deleting an unknown destination succeeds with 0, while changing it or setting its interface
    // fails with -1.
    address_info absent = destination("239.10.3.9", 1, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(0, s->DelTransfDst(&absent, 1, nullptr));
    EXPECT_EQ(-1, s->Modify(list[0], absent));
    EXPECT_EQ(-1, s->SetMulticastIF(absent, 0x7F000001));
    EXPECT_EQ(0, s->SetMulticastIF(list[0], 0x7F000001));

    // Another video address replaces the first; Modify moves the audio.
    address_info video2 = destination("239.10.3.2", 46106, MEDIA_TYPE_VIDEO);
    EXPECT_EQ(0, s->AddTransfDst(&video2, 1, nullptr));
    address_info audio2 = destination("239.10.3.2", 46108, MEDIA_TYPE_VIDEO); // type forced to audio
    // The new address comes first and the one to be replaced second. The call after it finds the
    // destination under its new address, which shows that the move took place.
    EXPECT_EQ(0, s->Modify(audio2, list[2]));
    EXPECT_EQ(0, s->SetMulticastIF(audio2, 0x7F000001));

    // The first Clean() drops the destinations and the stream sender and returns 1; with nothing
    // left the next one returns -1.
    EXPECT_EQ(1, s->Clean(MEDIA_TYPE_ALL));
    EXPECT_FALSE(impl(s)->hasSender());
    EXPECT_EQ(-1, s->Clean(MEDIA_TYPE_ALL));
    // The same destination after Clean opens anew.
    EXPECT_EQ(0, s->AddTransfDst(&video2, 1, nullptr));
    EXPECT_TRUE(impl(s)->hasSender());
}

// Pieces of one frame reach the sender once, with the first piece's frame
// information; a piece without its first is refused.
TEST_F(QuickMulticast, FramesInPiecesAreJoined)
{
    if (m_frames.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    auto s = sender(0, 0, 401);
    CQuickMulticast* q = impl(s);
    const Corsa::CMediaFrame* key = nullptr;
    for (const auto& f : m_frames)
        if (f.getType() == 'I') {
            key = &f;
            break;
        }
    ASSERT_NE(nullptr, key);
    // Integer division: a 1000 byte frame gives pieces of 333, 333 and 334 bytes, as the last
    // piece takes the remainder.
    size_t third = key->size() / 3;
    const uint8_t* p = key->getBuffer();
    Corsa::CMediaFrame joined;
    // The conditional folds nonzero results into -1, so the check is that a middle piece without
    // its first is not accepted with 0.
    EXPECT_EQ(-1, q->merge_video_frame(hostPacket(*key, p + third, third, false, false), joined) == 0 ? 0 : -1);
    // 0 means the piece was taken and more are needed; 1, from the last piece, means that the
    // joined frame is complete.
    EXPECT_EQ(0, q->merge_video_frame(hostPacket(*key, p, third, true, false), joined));
    EXPECT_EQ(0, q->merge_video_frame(hostPacket(*key, p + third, third, false, false), joined));
    EXPECT_EQ(1, q->merge_video_frame(hostPacket(*key, p + 2 * third, key->size() - 2 * third, false, true), joined));
    ASSERT_EQ(key->size(), joined.size());
    EXPECT_EQ(0, std::memcmp(key->getBuffer(), joined.getBuffer(), key->size()));
    EXPECT_EQ('I', joined.getType());
    // The first piece was sent with lastPiece 0, so a 1 here shows that joining updates the
    // information to describe a whole frame.
    EXPECT_EQ(1, reinterpret_cast<const Stream::MediaFrameInfo*>(joined.getPacket().getExtraData())->lastPiece);
    EXPECT_EQ(-1, q->merge_video_frame(Stream::CMediaFrame(Memory::CPacket(8)), joined)); // no frame information

    // Only enabled media are counted and handed on.
    ASSERT_TRUE(s->Start(MEDIA_TYPE_AUDIO));
    uint64_t videoBefore = q->videoFrames();
    q->HandleFrame(hostPacket(*key, p, key->size(), true, true));
    EXPECT_EQ(videoBefore, q->videoFrames());
}

TEST(UdpStreamSender, SdpTracksSettingsAndRefusals)
{
    Corsa::initCorsaParseCreaterComponent();
    // Created with new and ended by destroy(), which takes the place of delete.
    auto* sender = new CUdpStreamSender();
    int32_t tracks[8];
    EXPECT_EQ(-1, sender->getMediaNumFromSdp(nullptr, tracks));
    // Track numbers run from 0 to 7, so 8 is refused, and the check after it shows that a refused
    // description leaves no converter behind.
    EXPECT_EQ(-1, sender->getMediaNumFromSdp("m=video 0 RTP/AVP 96\r\na=control:trackID=8\r\n", tracks));
    EXPECT_FALSE(sender->hasTransformat());
    const char* sdp = "m=video 0 RTP/AVP 96\r\na=control:trackID=0\r\na=rtpmap:96 H264/90000\r\n"
                      "m=audio 0 RTP/AVP 8\r\na=control:trackID=1\r\na=rtpmap:8 PCMA/8000\r\n";
    // Returns the number of media and writes their track numbers in the order of the m= lines.
    EXPECT_EQ(2, sender->getMediaNumFromSdp(sdp, tracks));
    EXPECT_EQ(0, tracks[0]);
    EXPECT_EQ(1, tracks[1]);
    EXPECT_TRUE(sender->hasTransformat());
    EXPECT_EQ(2, sender->getMediaNumFromSdp(sdp, tracks)); // the same again: the converter stays
    // In work mode 3 tracks are numbered by position: the control lines below say 6 and 5, yet the
    // result is 0 and 1.
    int32_t mode = 3;
    EXPECT_EQ(0, sender->setConfig(CUdpStreamSender::configWorkMode, &mode, 4));
    EXPECT_EQ(2, sender->getMediaNumFromSdp("m=video 0 RTP/AVP 96\r\na=control:trackID=6\r\n"
                                            "m=audio 0 RTP/AVP 8\r\na=control:trackID=5\r\n",
                                            tracks));
    EXPECT_EQ(0, tracks[0]);
    EXPECT_EQ(1, tracks[1]);
    mode = 1;
    EXPECT_EQ(-1, sender->setConfig(CUdpStreamSender::configWorkMode, &mode, 4));

    // 255 is the largest accepted value, since the field has one byte in the IP header.
    int32_t tos = 255;
    EXPECT_EQ(0, sender->setConfig(CUdpStreamSender::configTos, &tos, 4));
    tos = 256;
    EXPECT_EQ(-1, sender->setConfig(CUdpStreamSender::configTos, &tos, 4));
    // The value has one byte but the stated length is 4, and the call is refused.
    uint8_t connect = 1;
    EXPECT_EQ(-1, sender->setConfig(CUdpStreamSender::configUdpConnect, &connect, 4));
    EXPECT_EQ(-1, sender->setConfig(7, &tos, 4));
    EXPECT_EQ(-1, sender->setConfig(CUdpStreamSender::configTos, nullptr, 4));

    auto sock = std::make_shared<Tessel::CSockDgram>();
    // Port 0 lets the system choose a free port, so the test cannot collide with another socket.
    ASSERT_EQ(0, sock->Open("127.0.0.1", 0));
    // The three calls differ from a plausible one in a single argument: the track, the port or the
    // address.
    EXPECT_FALSE(sender->attach(sock, 8, "127.0.0.1", 5000, false));
    EXPECT_FALSE(sender->attach(sock, 0, "127.0.0.1", -1, false));
    EXPECT_FALSE(sender->attach(sock, 0, nullptr, 5000, false));
    EXPECT_FALSE(sender->put(8, Corsa::CMediaFrame(16)));

    // Only the first two records are filled in; the result of 2 shows that default records count
    // as absent.
    EncodeTrackConfig records[8];
    records[0].trackId = 0;
    // Lower case on purpose: the codec name is matched without regard to case.
    std::strcpy(records[0].name, "h.264");
    records[1].trackId = 1;
    std::strcpy(records[1].name, "G.711A");
    records[1].frequency = 8000;
    EXPECT_EQ(2, sender->setEncodeConfigToPackpacket(records, tracks));
    EXPECT_NE(std::string::npos, sender->lastSdp().find("a=rtpmap:97 H264/90000"));
    std::strcpy(records[0].name, "H.266");
    EXPECT_EQ(-1, sender->setEncodeConfigToPackpacket(records, tracks));
    sender->destroy();

    auto* fresh = new CUdpStreamSender();
    EXPECT_FALSE(fresh->put(0, Corsa::CMediaFrame(16))); // no description yet
    fresh->destroy();
}

// The whole path: host frames -> RTP on the group -> ffmpeg, reading the
// description the sender was built from.
TEST_F(QuickMulticast, FfmpegDecodesThroughTheLibrarysDescription)
{
    REQUIRE_LOOPBACK_MULTICAST();
    if (m_frames.empty()) FLUMEN_SKIP_OR_FAIL() << "test media missing";
    if (!TestSupport::ffmpegAvailable()) FLUMEN_SKIP_OR_FAIL() << "ffmpeg missing";
    // Audio is disabled, so the description has just the video part and AAC does not appear in it.
    m_encode.set(encodeTable("H.264", "AAC", 48000, false));
    auto s = sender(0, 0, 501);
    ASSERT_TRUE(s);
    std::string group = TestSupport::testGroup(30);
    int port = TestSupport::freeEvenUdpPort();

    // The library's media part, placed at the group and port.
    std::string media = impl(s)->sdp();
    // The replacement below cuts a prefix of fixed length, so the text must begin exactly like
    // this. With port 46100, "m=video 0 RTP/AVP" becomes "m=video 46100 RTP/AVP".
    ASSERT_EQ(0u, media.find("m=video 0 "));
    media.replace(0, std::strlen("m=video 0"), "m=video " + std::to_string(port));
    // The library writes only the media part, so the session lines are added here. The /1 after
    // the group is the TTL and agrees with the default of destination().
    std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=quick multicast\r\nc=IN IP4 " + group +
                      "/1\r\nt=0 0\r\n" + media;
    TestSupport::CTempFolder tmp("quick-multicast");
    ASSERT_TRUE(TestSupport::writeFile(tmp.file("in.sdp"), sdp));
    std::string log = tmp.file("ffmpeg.log");
    // The timeout ends ffmpeg when no stream arrives, so the join below cannot wait forever. At
    // this log level a good run prints nothing, which is why an empty log is expected.
    std::string cmd = "timeout 40 ffmpeg -hide_banner -nostdin -v error -protocol_whitelist file,udp,rtp"
                      " -i " + tmp.file("in.sdp") + " -t 5 -f null - 2>" + log;
    int rc = -1;
    // rc is written by this thread and read after join(), which makes the plain int sufficient.
    std::thread ffmpeg([&] { rc = std::system(cmd.c_str()); });
    // Multicast is not repeated for late receivers, so sending starts once ffmpeg has bound its
    // port.
    ASSERT_TRUE(waitFor([&] { return TestSupport::udpPortBound(port); }, 20000));

    address_info video = destination(group, port, MEDIA_TYPE_VIDEO);
    ASSERT_EQ(0, s->AddTransfDst(&video, 1, nullptr));
    ASSERT_TRUE(s->Start(MEDIA_TYPE_VIDEO));
    ffmpeg.join();
    std::string errors;
    TestSupport::readFile(log, errors);
    EXPECT_EQ(0, rc) << errors << "\n" << sdp;
    EXPECT_TRUE(errors.empty()) << errors;
    EXPECT_GT(impl(s)->videoFrames(), 100u);
    // Audio was not started, so the audio packets of the clip must be neither counted nor sent.
    EXPECT_EQ(0u, impl(s)->audioFrames());
}
