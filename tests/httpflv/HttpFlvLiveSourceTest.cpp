// The HTTP-FLV live source between a scripted host stream and a session:
// which frames of a sequence it hands out, on which track, and when it
// reports the stream's description (the host's, or one built from the
// frames).
#include "Component/Component.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/HttpFlvSvr.h"
#include "Http/HttpFlv/StreamSource/HttpFlvLiveStreamSource.h"
#include "support/MissingPeer.h"
#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

namespace {

// The host's stream of one content: frames and the SDP go out when the
// test says so.
class CScriptedStream : public IHttpFlvLiveStream {
public:
    explicit CScriptedStream(bool handsSdp) : m_handsSdp(handsSdp) {}
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CScriptedStream", 1, 0, 0, "", ""); }
    bool start(const FrameProc& proc) override
    {
        m_frameProc = proc;
        return true;
    }
    bool stop(const FrameProc&) override
    {
        m_frameProc = FrameProc();
        return true;
    }
    bool setIFrame() override
    {
        ++keyRequests;
        return true;
    }
    bool setSdpProc(const SdpProc& proc) override
    {
        m_sdpProc = proc;
        return m_handsSdp;
    }
    void getAudioEncodeInfo(AudioEncodeInfo&) override {}

    void send(Corsa::CMediaFrame frame)
    {
        if (!m_frameProc.empty()) m_frameProc(0, frame);
    }
    void sendSdp(const char* sdp)
    {
        if (!m_sdpProc.empty()) m_sdpProc(sdp != nullptr, sdp);
    }

    std::atomic<int> keyRequests{0};

private:
    bool m_handsSdp;
    FrameProc m_frameProc;
    SdpProc m_sdpProc;
};

// Makes the host stream of each content; the test reaches it by content.
class CScriptedStreamFactory : public IHttpFlvLiveStream::IFactory {
public:
    CScriptedStreamFactory() { registerFactory(IHttpFlvLiveStream::IFactory::iid()); }
    ~CScriptedStreamFactory() override { unregisterFactory(IHttpFlvLiveStream::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return nullptr; }
    Component::IUnknown* create(const std::string& content) override
    {
        auto* stream = new CScriptedStream(handsSdp);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_streams[content] = stream;
        return stream;
    }
    CScriptedStream* streamOf(const std::string& content)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_streams.find(content);
        return found == m_streams.end() ? nullptr : found->second;
    }
    bool handsSdp = false;

private:
    std::mutex m_mutex;
    std::map<std::string, CScriptedStream*> m_streams;
};

// What the session side of the source saw.
struct SessionView {
    std::vector<int> statuses; // of the SDP callback
    std::string sdp;           // the last ready one
    std::string handedOut;     // "<type><track>" per frame, in order
    int framesBeforeSdp = -1;  // frames the host had sent when the SDP was ready
};

// The session: enables the described tracks and starts the source either
// at once inside the SDP callback or only when the test says so.
class CSession {
public:
    CSession(Corsa::ILiveStreamSource& source, bool startInCallback, std::vector<int> tracks, const int& sent)
        : m_source(source), m_startInCallback(startInCallback), m_tracks(std::move(tracks)), m_sent(sent)
    {
    }
    int onEvent(int status, const Corsa::TransformatParameter* record)
    {
        view.statuses.push_back(status);
        if (status != CHttpFlvLiveStreamSource::sdpReady) return 0;
        view.sdp = record != nullptr ? record->text : std::string();
        view.framesBeforeSdp = m_sent;
        if (m_startInCallback) startNow();
        return 0;
    }
    int onFrame(int track, Corsa::CMediaFrame& frame)
    {
        view.handedOut += static_cast<char>(frame.getType());
        view.handedOut += static_cast<char>('0' + track);
        return 0;
    }
    int startNow()
    {
        for (int track : m_tracks) m_source.enableOneMedia(track);
        return m_source.start(Corsa::SourceFrameProc(&CSession::onFrame, this));
    }
    Corsa::SourceEventProc eventProc() { return Corsa::SourceEventProc(&CSession::onEvent, this); }

    SessionView view;

private:
    Corsa::ILiveStreamSource& m_source;
    bool m_startInCallback;
    std::vector<int> m_tracks;
    const int& m_sent;
};

// One real frame of each kind from the test clip, sent as often as a
// sequence names it: 'I' key frame, 'P', 'A' AAC audio, '!' an invalid frame.
class HttpFlvLiveSource : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<Corsa::CMediaFrame> frames;
        std::string error;
        const std::string clip = TestSupport::testMediaFile("h264_aac.mp4");
        if (clip.empty() || !TestSupport::readMediaFrames(clip, frames, error, 200)) {
            FLUMEN_SKIP_OR_FAIL() << "test media missing " << error;
        }
        for (const Corsa::CMediaFrame& f : frames) {
            const int type = f.getType();
            if (type == Corsa::FrameType::videoI && !m_key.valid()) m_key = f;
            if (type == Corsa::FrameType::videoP && !m_delta.valid()) m_delta = f;
            if (type == Corsa::FrameType::audio && !m_audio.valid()) m_audio = f;
        }
        ASSERT_TRUE(m_key.valid() && m_delta.valid() && m_audio.valid());
    }
    Corsa::CMediaFrame frameFor(char symbol) const
    {
        switch (symbol) {
        case 'I': return m_key;
        case 'P': return m_delta;
        case 'A': return m_audio;
        default: return Corsa::CMediaFrame();
        }
    }
    void send(CScriptedStream& stream, const std::string& sequence, int& sent)
    {
        for (char symbol : sequence) {
            ++sent;
            stream.send(frameFor(symbol));
        }
    }
    std::string nextContent() { return "channel=" + std::to_string(++m_contents) + "&subtype=0&test=livesource"; }

    CScriptedStreamFactory m_factory;
    Corsa::CMediaFrame m_key;
    Corsa::CMediaFrame m_delta;
    Corsa::CMediaFrame m_audio;
    int m_contents = 0;
};

std::string times(int n, const std::string& part)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += part;
    return out;
}

// The host hands the SDP over: frames before it are ignored; after it
// nothing passes before the first key frame (audio neither), and only the
// enabled tracks pass, video on 0 and audio on 1.
TEST_F(HttpFlvLiveSource, HostDescribedStreamOpensAtTheFirstKeyFrame)
{
    m_factory.handsSdp = true;
    const char* const sdp = "v=0\r\ns=host\r\nm=video 0 RTP/AVP 96\r\nm=audio 0 RTP/AVP 97\r\n";
    struct Case {
        const char* beforeSdp;
        const char* afterSdp;
        std::vector<int> tracks;
        const char* handedOut;
    };
    const Case cases[] = {
        {"", "APPIPA", {0, 1}, "I0P0A1"},
        {"", "IPAP", {0}, "I0P0P0"},
        {"", "APIA", {1}, "A1"},      // the key frame on the unwanted track still opens the stream
        {"IPA", "PAIP", {0, 1}, "I0P0"}, // the key frame before the SDP does not count
        {"", "PPPP", {0, 1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.beforeSdp << "|" << c.afterSdp);
        const std::string content = nextContent();
        Corsa::ILiveStreamSource* source = CHttpFlvLiveStreamSource::create(content.c_str());
        ASSERT_NE(source, nullptr);
        int sent = 0;
        CSession session(*source, true, c.tracks, sent);
        ASSERT_EQ(source->init(session.eventProc()), 0);
        CScriptedStream* stream = m_factory.streamOf(content);
        ASSERT_NE(stream, nullptr);
        send(*stream, c.beforeSdp, sent);
        EXPECT_TRUE(session.view.statuses.empty());
        EXPECT_EQ(session.startNow(), -1) << "no start before the SDP";
        stream->sendSdp(sdp);
        ASSERT_EQ(session.view.statuses, std::vector<int>{CHttpFlvLiveStreamSource::sdpReady});
        EXPECT_EQ(session.view.sdp, sdp);
        auto* flv = static_cast<CHttpFlvLiveStreamSource*>(source);
        EXPECT_EQ(flv->videoTrack(), 0);
        EXPECT_EQ(flv->audioTrack(), 1);
        send(*stream, c.afterSdp, sent);
        EXPECT_EQ(session.view.handedOut, c.handedOut);
        source->stop();
        source->destroy();
    }
}

// Without the host's SDP the frames describe the stream: a video-only
// stream is ready once more video frames than its frame rate (25) came
// without audio, an audio-only one once more than 60 audio frames came
// without video; a stream with both once each has its description. The
// frames it was described from, from its key frame on, open the session's
// stream, whether the session starts inside the SDP callback or later.
TEST_F(HttpFlvLiveSource, FrameDescribedStreamHandsOutItsStartFrames)
{
    struct Case {
        std::string frames;    // sent before the session starts (the SDP comes on the last)
        bool startInCallback;
        std::vector<int> tracks;
        std::string after;     // sent after the start
        bool video;            // media of the SDP
        bool audio;
        std::string handedOut;
        int keyRequests;       // a description finished on a non-key frame asks for one at start
    };
    const std::string gop = std::string("I") + times(24, "P");
    const Case cases[] = {
        {gop + "I", true, {0}, "P", true, false, std::string("I0") + times(24, "P0") + "I0P0", 0},
        {std::string("PPI") + times(23, "P"), true, {0}, "P", true, false, std::string("I0") + times(23, "P0") + "P0", 1},
        {gop + "P", false, {0}, "PP", true, false, std::string("I0") + times(25, "P0") + "P0P0", 1},
        {times(61, "A"), true, {1}, "A", false, true, "A1A1", 1}, // no video, so no key frame to wait for
        {"AI", true, {0, 1}, "PA", true, true, "I0P0A1", 0},
        {"AI", false, {0, 1}, "PA", true, true, "I0P0A1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames.size() << " frames, start "
                                        << (c.startInCallback ? "in the callback" : "later") << ", after " << c.after);
        const std::string content = nextContent();
        Corsa::ILiveStreamSource* source = CHttpFlvLiveStreamSource::create(content.c_str());
        ASSERT_NE(source, nullptr);
        int sent = 0;
        CSession session(*source, c.startInCallback, c.tracks, sent);
        ASSERT_EQ(source->init(session.eventProc()), 0);
        CScriptedStream* stream = m_factory.streamOf(content);
        ASSERT_NE(stream, nullptr);
        send(*stream, c.frames.substr(0, c.frames.size() - 1), sent);
        EXPECT_TRUE(session.view.statuses.empty()) << "not described before the last frame";
        send(*stream, c.frames.substr(c.frames.size() - 1), sent);
        ASSERT_EQ(session.view.statuses, std::vector<int>{CHttpFlvLiveStreamSource::sdpReady});
        EXPECT_EQ(session.view.framesBeforeSdp, static_cast<int>(c.frames.size()));
        EXPECT_EQ(session.view.sdp.find("m=video") != std::string::npos, c.video) << session.view.sdp;
        EXPECT_EQ(session.view.sdp.find("m=audio") != std::string::npos, c.audio) << session.view.sdp;
        if (!c.startInCallback) {
            ASSERT_EQ(session.startNow(), 0);
        }
        send(*stream, c.after, sent);
        EXPECT_EQ(session.view.handedOut, c.handedOut);
        EXPECT_EQ(stream->keyRequests.load(), c.keyRequests);
        source->stop();
        source->destroy();
    }
}

// An invalid frame is reported: as a failed description before the SDP,
// as a bad frame after it; the stream goes on.
TEST_F(HttpFlvLiveSource, InvalidFramesAreReportedByState)
{
    const std::string content = nextContent();
    Corsa::ILiveStreamSource* source = CHttpFlvLiveStreamSource::create(content.c_str());
    ASSERT_NE(source, nullptr);
    int sent = 0;
    CSession session(*source, true, {0, 1}, sent);
    ASSERT_EQ(source->init(session.eventProc()), 0);
    CScriptedStream* stream = m_factory.streamOf(content);
    ASSERT_NE(stream, nullptr);
    send(*stream, "!AIPA!P", sent);
    EXPECT_EQ(session.view.statuses,
              (std::vector<int>{CHttpFlvLiveStreamSource::sdpFailed, CHttpFlvLiveStreamSource::sdpReady,
                                CHttpFlvLiveStreamSource::sdpBadFrame}));
    EXPECT_EQ(session.view.handedOut, "I0P0A1P0");
    source->stop();
    source->destroy();
}

} // namespace
