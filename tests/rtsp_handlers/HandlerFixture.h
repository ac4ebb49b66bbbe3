#pragma once
// What the handler tests share: a server session whose connection is a list
// of sent texts, a media session that records what it is asked, and fake
// stream sources that report their SDP as a host source does.

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/IVodStreamSource.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Multicast/MulticastAddrInfo.h"
#include "Rtsp/RtspRspParser.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HandlerTest {

using namespace Ostrel::Flumen;

constexpr const char* twoTrackSdp =
    "v=0\r\n"
    "o=- 1 1 IN IP4 0.0.0.0\r\n"
    "s=test\r\n"
    "t=0 0\r\n"
    "m=video 0 RTP/AVP 96\r\n"
    "a=rtpmap:96 H264/90000\r\n"
    "a=control:trackID=0\r\n"
    "m=audio 0 RTP/AVP 8\r\n"
    "a=rtpmap:8 PCMA/8000\r\n"
    "a=recvonly\r\n"
    "a=control:trackID=1\r\n"
    "m=audio 0 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\n"
    "a=sendonly\r\n"
    "a=control:trackID=5\r\n";

// What a fake source is told to report and what happened to it.
struct SourceScript {
    std::mutex mutex;
    std::string sdp = twoTrackSdp;
    int firstEvent = 0;        // 0 SDP ready, 1 SDP initialisation failed
    int firstEventCode = 0;    // record's first field
    std::string firstEventText; // text for event 1 (else the SDP)
    bool readyAtOnce = true;   // report source-ready right after the SDP
    std::atomic<int> created{0};
    std::atomic<int> destroyed{0};
    Corsa::SourceEventProc events;
};

SourceScript& script();

// A live source that reports the script's events from a thread of its own.
class CFakeLive : public Corsa::ILiveStreamSource {
public:
    CFakeLive() { ++script().created; }
    ~CFakeLive() override
    {
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
        ++script().destroyed;
    }
    int init(Corsa::SourceEventProc proc) override;
    int start(Corsa::SourceFrameProc) override { return 0; }
    int stop() override { return 0; }
    int setIFrame() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    int getErrinfo(std::string& text, void*) override
    {
        text.clear();
        return 0;
    }
    void destroy() override { delete this; }

private:
    std::thread m_thread;
};

Corsa::ILiveStreamSource* createFakeLive(const char* content);

// Sends the source-ready event of the live source last made.
void reportSourceReady();

// Records the calls a handler makes on its media session; answers as told.
class CFakeMediaSession : public Corsa::CMediaSession {
public:
    CFakeMediaSession() : Corsa::CMediaSession(nullptr) {}

    int configMedia(const Corsa::MediaConfigInfoRequest& request, Corsa::MediaConfigInfoResponse& response) override
    {
        configs.push_back(request);
        response.ssrc = 0x11223344;
        return configResult;
    }
    int playMedia(const Corsa::MediaPlayInfoRequest& request, Corsa::MediaPlayInfoResponse& response) override
    {
        plays.push_back(request);
        response = playResponse;
        return playResult;
    }
    int pauseMedia(const Corsa::MediaPlayInfoRequest&) override
    {
        ++pauses;
        return pauseResult;
    }
    int stopMedia(const Corsa::MediaStopInfoRequest& request) override
    {
        stops.push_back(request.track);
        return 0;
    }
    int attach(int track, const Corsa::MediaFrameProc& proc) override
    {
        attached.push_back(track);
        attachedProc = proc;
        return 0;
    }
    int detach(int) override { return 0; }
    int startStreaming(const Corsa::MediaFrameProc& proc) override
    {
        ++streamingStarts;
        streamingProc = proc;
        return 0;
    }
    int setOption(int id, const void* value, int len) override
    {
        options.push_back(id);
        return 0;
    }
    int getMediaExt(int kind, const char* request, char* answer, int len) override
    {
        extRequests.push_back(request);
        std::snprintf(answer, static_cast<size_t>(len), "%s", extAnswer.c_str());
        return 0;
    }
    int setSrtpKeyConfig(int track, const Corsa::SrtpKeyConfig&, const Corsa::SrtpKeyConfig&) override
    {
        srtpTracks.push_back(track);
        return 0;
    }
    int setAppDataCallback(const Corsa::AppDataProc&) override { return 0; }

    std::vector<Corsa::MediaConfigInfoRequest> configs;
    std::vector<Corsa::MediaPlayInfoRequest> plays;
    Corsa::MediaPlayInfoResponse playResponse;
    std::vector<int> stops;
    std::vector<int> attached;
    std::vector<int> srtpTracks;
    std::vector<int> options;
    std::vector<std::string> extRequests;
    Corsa::MediaFrameProc attachedProc;
    std::string extAnswer;
    int configResult = 0;
    int playResult = 0;
    int pauseResult = 0;
    int pauses = 0;
    int streamingStarts = 0;
    Corsa::MediaFrameProc streamingProc;
};

// A server session without a connection: replies are collected, the end
// is recorded, the transports always succeed.
class CTestSession : public CSvrSessionBase {
public:
    CTestSession();
    ~CTestSession() override;

    int send_cmd(const char* text) override;
    void on_session_exit(uint32_t exitCode) override;
    int update_transport(int mediaIndex) override
    {
        updatedTracks.push_back(mediaIndex);
        return 0;
    }
    int create_media_transport() override { return mediaTransportPort; }
    int update_multicast_transport(int mediaIndex, const MulticastAddrInfo& addr) override
    {
        multicastGroups.push_back(addr);
        return 0;
    }
    int handle_transportStrategy() override { return strategyResult; }
    void set_buffer_mode(uint32_t mode) override { bufferModes.push_back(static_cast<int>(mode)); }

    // One request through the whole request road.
    int request(const std::string& text);
    // Waits until at least n replies were sent; false on time-out.
    bool waitReplies(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::string reply(size_t i);
    size_t replyCount();
    bool exited();
    bool waitExit(std::chrono::milliseconds limit = std::chrono::seconds(10));
    uint32_t exitCode();
    // Waits until the session has let its start-up state go, which it does
    // right after sending the PLAY reply; false on time-out.
    bool waitStartupReleased(std::chrono::milliseconds limit = std::chrono::seconds(10));
    // Waits until the session has let its request parser go, which it does
    // on its own thread once the reply is out and no request waits; false
    // on time-out.
    bool waitParserReleased(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Prepares a handler run without the request road: the request is read
    // into the session's record as the road would.
    int parseOnly(uint32_t cseq, uint32_t method, const std::string& text);
    void useMediaSession(CFakeMediaSession* media) { m_mediaSession = media; }
    void attachSdp(const char* sdp) { ASSERT_EQ(m_sdpParser->attach(sdp), 0); }
    void setPeer(const char* ip, uint16_t port) { setPeerAddress(Tessel::CSockAddrStorage(ip, port)); }

    // Access for the tests.
    using CSvrSessionBase::checkTansportSupport;
    using CSvrSessionBase::deal_getparameter_request;
    using CSvrSessionBase::deal_pause_request;
    using CSvrSessionBase::deal_play_request;
    using CSvrSessionBase::deal_record_request;
    using CSvrSessionBase::deal_setparameter_request;
    using CSvrSessionBase::deal_setup_request;
    using CSvrSessionBase::deal_teardown_request;
    using CSvrSessionBase::isPeerDestination;
    using CSvrSessionBase::m_frameSuppress;
    using CSvrSessionBase::m_ipv6;
    using CSvrSessionBase::m_isPush;
    using CSvrSessionBase::m_keyExchange;
    using CSvrSessionBase::m_mediaTracks;
    using CSvrSessionBase::m_noVoiceRight;
    using CSvrSessionBase::m_onvifPlayback;
    using CSvrSessionBase::m_packetType;
    using CSvrSessionBase::m_parkedSdp;
    using CSvrSessionBase::m_playing;
    using CSvrSessionBase::m_rspParser;
    using CSvrSessionBase::m_report;
    using CSvrSessionBase::m_rtspInfo;
    using CSvrSessionBase::m_sdpParser;
    using CSvrSessionBase::m_sourceNotices;
    using CSvrSessionBase::m_sourceReady;
    using CSvrSessionBase::m_urlInfo;
    using CSvrSessionBase::m_setupPending;
    using CSvrSessionBase::m_streamSink;
    using CSvrSessionBase::onSdpEvent;
    using CSvrSessionBase::parkSdp;
    using CSvrSessionBase::sdpParser;
    using CSvrSessionBase::sdpText;
    using CSvrSessionBase::sdpForLog;

    std::vector<int> updatedTracks;
    std::vector<MulticastAddrInfo> multicastGroups;
    std::vector<int> bufferModes;
    int mediaTransportPort = 30000;
    int strategyResult = 0;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_replies;
    bool m_exited = false;
    uint32_t m_exitCode = 0;
};

// Settings for one test: authentication waived, the fake sources, and
// whatever the test changes; the previous settings come back afterwards.
class HandlerSettings {
public:
    HandlerSettings();
    ~HandlerSettings();
    RtspSvrSessionConfig config;
    void publish();

private:
    RtspSvrSessionConfig m_previous;
};

// "DESCRIBE rtsp://127.0.0.1/<path> RTSP/1.0" with CSeq and extra lines.
std::string requestText(const char* method, const std::string& url, uint32_t cseq, const std::string& extra = "");

} // namespace HandlerTest
