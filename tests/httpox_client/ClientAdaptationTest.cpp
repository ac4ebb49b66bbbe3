// Stream adaptation through the client: frames of a two-level stream reach
// the host's extended frame procedure and then the multi-rate adaptor; each
// switch the adaptor asks for goes out as a "SetEncode" notice, and the
// scripted "server" here follows it at the next key frame. The adaptor runs
// on a clock of the trace, so the decisions do not depend on the machine.
// Each ramp alternates a link with room and a congested one: once straight
// into the engine's frame procedure, once from a scripted server over
// loopback that reads the notices off the connection.
#include "EngineScriptedServer.h"
#include "EngineTestSupport.h"
#include "Flumen/IHttpStreamClient.h"
#include "Flumen/IStreamAdaptor.h"
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"
#include "StreamAdaptive/StreamAdaptor/MultiRateAdaptor.h"

#include "Component/ComponentHelper.h"
#include "Corsa/OXFrame.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace Ostrel::Flumen;
using EngineTest::CEngine;
using EngineTest::CScriptedConnection;
using EngineTest::CScriptedServer;
using EngineTest::reply;

namespace {

class CClockedAdaptor : public CMultiRateAdaptor {
public:
    uint64_t now = 1000000;

protected:
    uint64_t nowMicros() const override { return now; }
};

// An engine whose notices are kept: the "SetEncode" definitions in order.
class CNoticeEngine : public CHttpClientSessionImpl {
public:
    int sendCommand(const std::string& text) override
    {
        Json::Value body;
        size_t end = text.find("\r\n\r\n");
        if (end != std::string::npos && Json::Reader().parse(text.substr(end + 4), body) &&
            body["Method"].asString() == "SetEncode") {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_definitions.push_back(body["Params"]["definition"].asInt());
            m_cond.notify_all();
        }
        return 0;
    }
    // The definitions announced so far; waits up to `ms` for more than `known`.
    std::vector<int> definitions(size_t known, int ms) { return definitionsOf(known + 1, ms); }
    // The same, waiting up to `ms` for at least `count`.
    std::vector<int> definitionsOf(size_t count, int ms)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        m_cond.wait_for(guard, std::chrono::milliseconds(ms), [&] { return m_definitions.size() >= count; });
        return m_definitions;
    }
    void destroy() { delete this; }

protected:
    ~CNoticeEngine() override = default;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::vector<int> m_definitions;
};

// The player's feedback, as the host's extended frame procedure writes it.
struct CPlayer {
    int32_t bufferMs = 1000;
    int frames = 0;
    int onFrame(int, Corsa::CMediaFrame&, StreamFeedbackInfo& feedback)
    {
        ++frames;
        feedback.bufferTime = bufferMs;
        feedback.frameRate = 25.0;
        return 0;
    }
};

const StreamLevelInfo levels[] = {{30, 2048, 1920, 1080}, {10, 512, 640, 360}};

Corsa::CMediaFrame videoFrame(bool key, uint32_t sequence, uint64_t ms, const StreamLevelInfo& level, size_t payload)
{
    Corsa::COXFrame builder;
    const int type = key ? 'I' : 'P';
    builder.SetFrameType(type);
    builder.SetOXType(Corsa::OXVideoEncode::h264);
    // The header carries them too: a receiving client stamps the frame from it.
    builder.SetFrameSeq(sequence);
    builder.SetFramePts(ms);
    builder.SetFrameUtc(1798000000 + ms / 1000);
    if (key) {
        builder.SetFrameRes(static_cast<uint16_t>(level.width), static_cast<uint16_t>(level.height));
        builder.SetFrameRate(25);
        builder.SetFrameGop(25);
    }
    int headerLen = 0;
    const int total = builder.SetLength(static_cast<int>(payload), headerLen);
    std::vector<uint8_t> bytes(static_cast<size_t>(total), 0x11);
    builder.Make(bytes.data(), total);
    Corsa::CMediaFrame frame(bytes.size());
    frame.append(bytes.data(), bytes.size());
    frame.setType(type);
    frame.setSequence(static_cast<int32_t>(sequence));
    frame.setPts(ms, 0);
    return frame;
}

// 25 fps of a level through a link of some capacity: each frame and the
// time its last byte arrives, 20 ms after the link let it through.
class CBottleneck {
public:
    struct Sent {
        Corsa::CMediaFrame frame;
        uint64_t receiveUs;
    };
    Sent send(uint32_t sequence, int level, uint32_t capacityKbps)
    {
        const bool key = sequence % 25 == 0;
        const StreamLevelInfo& l = level == 10 ? levels[1] : levels[0];
        const size_t average = l.bitrate * 1000 / 8 / 25;
        const size_t size = key ? average * 4 : average * 21 / 24;
        const uint64_t sendUs = uint64_t(sequence) * 40000;
        m_linkFree = std::max(m_linkFree, sendUs) + size * 8 * 1000 / capacityKbps;
        return {videoFrame(key, sequence, sendUs / 1000, l, size), m_linkFree + 20000};
    }

private:
    uint64_t m_linkFree = 0;
};

// The scripted server's stream: 25 fps through a bottleneck link, switching
// to the announced level at the next key frame.
// The trace runs on its own clock as fast as the machine goes, while the
// adaptor's switches reach the engine's notices through the relay's thread:
// at each key frame it waits (in real time) for every switch the adaptor
// has asked for so far, which it hears as one of the adaptor's observers
// (attached by the test, and detached before the engine takes the adaptor).
class CServerTrace : public IStreamAdaptorEventObserver {
public:
    CServerTrace(CNoticeEngine& engine, CClockedAdaptor& adaptor, int level)
        : m_engine(engine), m_adaptor(adaptor), m_level(level)
    {
    }
    void onSwitchLevelEvent(int) override { ++m_switches; }
    // The host's own switch event: its notice goes out at once.
    void hostAsked() { ++m_hostAsks; }

    void run(double seconds, uint32_t capacityKbps)
    {
        const uint32_t frames = static_cast<uint32_t>(seconds * 25);
        for (uint32_t i = 0; i < frames; ++i, ++m_sequence) {
            const bool key = m_sequence % 25 == 0;
            if (key) {
                std::vector<int> announced =
                    m_engine.definitionsOf(static_cast<size_t>(m_switches.load() + m_hostAsks), 10000);
                if (!announced.empty())
                    m_level = announced.back();
            }
            CBottleneck::Sent sent = m_link.send(m_sequence, m_level, capacityKbps);
            m_adaptor.now = 1000000 + sent.receiveUs;
            m_engine.frameProc(0, sent.frame);
        }
    }
    int level() const { return m_level; }

private:
    CNoticeEngine& m_engine;
    CClockedAdaptor& m_adaptor;
    int m_level;
    uint32_t m_sequence = 1;
    CBottleneck m_link;
    std::atomic<int> m_switches{0};
    int m_hostAsks = 0;
};

// Configures the client's adaptor with the two levels, then puts one on the
// trace's clock in its place; null when the client refused the configuration.
CClockedAdaptor* clockedAdaptor(CHttpClientSessionImpl& engine)
{
    StreamAdaptorConfig config;
    config.adaptEnable = true;
    config.levels = levels;
    config.levelCount = 2;
    if (engine.setConfig(HttpoxclientConfigStreamAdapt, &config, sizeof config) != 0)
        return nullptr;
    auto* adaptor = new CClockedAdaptor();
    engine.m_adaptor = Component::TComPtr<IStreamAdaptor>(
        dynamic_cast<IStreamAdaptor*>(Component::CComponentHelper::makeComponentObject(adaptor)), nullptr);
    return adaptor->init(config) == 0 ? adaptor : nullptr;
}

// One stretch of a ramp: the link and the player's buffer for up to
// `seconds`, and the level the server streams at its end. A step whose level
// is the one already streamed runs its whole time and must switch nothing.
struct RampStep {
    const char* what;
    uint32_t capacityKbps;
    int32_t bufferMs;
    double seconds;
    int level;
    bool hostAsks = false; // the host's own switch event asks for `level` first
};

struct Ramp {
    const char* name;
    int startLevel;
    std::vector<RampStep> steps;
    std::vector<int> announced; // every "SetEncode" definition, in order
};

const uint32_t room = 20000;
const uint32_t congested = 700;

// After a switch down the adaptor keeps the lower level for the rest of the
// session, however much room comes back (the controller keeps wanting up, and
// an up that congestion undid at once also makes the next up wait longer);
// the host may still ask for a level, and congestion brings it down again.
const Ramp ramps[] = {
    {"room, congestion, room again",
     10,
     {{"room", room, 1000, 80, 30},
      {"congestion", congested, 300, 20, 10},
      {"room again", room, 1000, 80, 10},
      {"the host asks for the higher level", room, 1000, 10, 30, true},
      {"congestion again", congested, 300, 20, 10}},
     {30, 10, 30, 10}},
    {"congestion from the start, then room",
     30,
     {{"congestion", congested, 300, 20, 10}, {"room", room, 1000, 40, 10}},
     {10}},
};

} // namespace

TEST(ClientAdaptation, RampsOfRoomAndCongestionAskForTheLevelsInTurn)
{
    initFlumenAdaptiveStreamComponent();
    for (const Ramp& ramp : ramps) {
        SCOPED_TRACE(ramp.name);
        CNoticeEngine* engine = new CNoticeEngine();
        engine->m_url = "/live/realmonitor.xav?channel=1&subtype=0";
        CClockedAdaptor* adaptor = clockedAdaptor(*engine);
        ASSERT_NE(adaptor, nullptr);
        ASSERT_TRUE(adaptor->attach(engine));
        ASSERT_EQ(adaptor->start(), 0);

        CPlayer player;
        engine->m_dataProc.procExt = HttpClientFrameProcExt(&CPlayer::onFrame, &player);

        CServerTrace trace(*engine, *adaptor, ramp.startLevel);
        ASSERT_TRUE(adaptor->attach(&trace));
        size_t announced = 0;
        for (const RampStep& step : ramp.steps) {
            SCOPED_TRACE(step.what);
            const size_t before = announced;
            if (step.hostAsks) {
                SwitchStreamEventParam ask;
                ask.level = step.level;
                ask.mode = 1;
                EXPECT_EQ(engine->handleEvent(ask, nullptr), 0);
                trace.hostAsked();
            }
            const bool switches = step.level != trace.level();
            player.bufferMs = step.bufferMs;
            for (double t = 0; t < step.seconds && (!switches || trace.level() != step.level); t += 0.2) {
                trace.run(0.2, step.capacityKbps);
                if (switches)
                    announced = engine->definitions(announced, 0).size();
            }
            if (switches) {
                std::vector<int> now = engine->definitions(before, 5000);
                ASSERT_FALSE(now.empty()) << "nothing asked for";
                EXPECT_EQ(now.back(), step.level);
                announced = now.size();
            }
            EXPECT_EQ(trace.level(), step.level);
        }
        // Waits for the last posted one: a stray switch shows up in the list.
        EXPECT_EQ(engine->definitions(ramp.announced.size() - 1, 5000), ramp.announced);
        EXPECT_GT(player.frames, 0) << "the host's procedure saw every frame first";

        adaptor->detach(&trace);
        adaptor->detach(engine);
        adaptor->stop();
        engine->destroy();
    }
}

namespace {

// The served stream's receive times and buffer times, in sending order: the
// clock the adaptor reads for each frame, whenever it really arrives.
class CServedClock {
public:
    struct Tick {
        uint64_t receiveUs;
        int32_t bufferMs;
    };
    void push(Tick tick)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_ticks.push_back(tick);
    }
    // The host's extended procedure: the player's feedback for this frame,
    // and the adaptor's clock moved to its receive time.
    int onFrame(int, Corsa::CMediaFrame&, StreamFeedbackInfo& feedback)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        ++frames;
        if (m_ticks.empty())
            return 0;
        adaptor->now = 1000000 + m_ticks.front().receiveUs;
        feedback.bufferTime = m_ticks.front().bufferMs;
        feedback.frameRate = 25.0;
        m_ticks.pop_front();
        m_cond.notify_all();
        return 0;
    }
    // Waits until the client has taken every frame sent so far.
    bool drained(int timeoutMs)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_cond.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_ticks.empty(); });
    }
    CClockedAdaptor* adaptor = nullptr;
    int frames = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<Tick> m_ticks;
};

} // namespace

TEST(ClientAdaptation, ScriptedServerFollowsSetEncodeThroughARampOverLoopback)
{
    initFlumenAdaptiveStreamComponent();
    struct Stretch {
        uint32_t capacityKbps;
        int32_t bufferMs;
        double seconds;
        int until; // the stretch ends once the server streams this level (0: never)
    };
    const Stretch stretches[] = {{room, 1000, 80, 30}, {congested, 300, 20, 10}, {room, 1000, 80, 0}};
    CServedClock clock;
    std::mutex mutex;
    std::vector<int> asked; // the definitions the server read, in order
    std::vector<int> streamed; // the level at the end of each stretch
    CEngine engine;
    CScriptedServer server([&](CScriptedConnection& c) {
        const std::string play = c.readRequest(10000);
        if (play.empty())
            return;
        c.write(reply(200, c.cseqOf(play),
                      "Content-Type: video/x-xav\r\nPrivate-Type: application/sdp\r\nKeepLive-Time: 60\r\n",
                      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=scripted\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                      "a=control:trackID=0\r\na=rtpmap:96 H264/90000\r\na=recvonly\r\n"));
        // Media once the client has its media session for them.
        if (!engine.owner.waitFor(HttpClientNotice::streamStarted, 10000))
            return;
        int level = 10;
        uint32_t sequence = 25; // the stream opens with a key frame
        CBottleneck link;
        auto readNotices = [&](int ms) {
            for (std::string r = c.readRequest(ms); !r.empty(); r = c.readRequest(ms)) {
                Json::Value body;
                const size_t end = r.find("\r\n\r\n");
                if (Json::Reader().parse(r.substr(end + 4), body) && body["Method"].asString() == "SetEncode") {
                    std::lock_guard<std::mutex> guard(mutex);
                    asked.push_back(body["Params"]["definition"].asInt());
                } else {
                    c.write(reply(200, c.cseqOf(r))); // a keep-alive
                }
            }
        };
        for (const Stretch& s : stretches) {
            for (uint32_t i = 0; i < s.seconds * 25 && level != s.until; ++i, ++sequence) {
                const bool key = sequence % 25 == 0;
                if (key) {
                    // In step with the client, so a switch it asks for meets the stream it judged.
                    if (!clock.drained(20000))
                        return;
                    readNotices(5);
                    std::lock_guard<std::mutex> guard(mutex);
                    if (!asked.empty())
                        level = asked.back();
                }
                CBottleneck::Sent sent = link.send(sequence, level, s.capacityKbps);
                clock.push({sent.receiveUs, s.bufferMs});
                const uint32_t n = static_cast<uint32_t>(sent.frame.size());
                std::string bytes = {'$', '\0', char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
                bytes.append(reinterpret_cast<const char*>(sent.frame.getBuffer()), n);
                if (!c.write(bytes))
                    return;
            }
            streamed.push_back(level);
        }
        readNotices(1000); // a switch asked for late still shows
    });
    ASSERT_TRUE(server.listening());

    engine.configure("127.0.0.1", server.port(), "admin", "pw");
    engine->m_dataProc.proc = HttpClientFrameProc();
    engine->m_dataProc.procExt = HttpClientFrameProcExt(&CServedClock::onFrame, &clock);
    clock.adaptor = clockedAdaptor(*engine.get());
    ASSERT_NE(clock.adaptor, nullptr);
    ASSERT_EQ(engine.start("/live/realmonitor.xav?channel=1&subtype=0"), 0);

    for (int i = 0; i < 1200 && server.served() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(server.served(), 1) << engine.owner.describe();
    std::lock_guard<std::mutex> guard(mutex);
    EXPECT_EQ(asked, (std::vector<int>{30, 10})) << "up with room, down under congestion, and no way back up";
    EXPECT_EQ(streamed, (std::vector<int>{30, 10, 10}));
    EXPECT_GT(clock.frames, 0);
}
