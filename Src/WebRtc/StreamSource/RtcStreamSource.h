#pragma once

#include "Component/Component.h"
#include "Corsa/ILiveStreamSource.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Flumen/IRtcStream.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StreamSource.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

// States of the source (m_initFlag).
namespace RtcSourceState {
inline constexpr int created = 0;
inline constexpr int notInitialised = 1;
inline constexpr int sdpReady = 2;
inline constexpr int failed = 3;
inline constexpr int formatChanged = 4;
} // namespace RtcSourceState

// Source events that only this source sends (the others are Corsa's).
namespace RtcSourceEvent {
inline constexpr int hostStreamEvent = 31; // the host stream reported its end
} // namespace RtcSourceEvent

// The live source behind every WebRTC session: the host's "Flumen::RtcStream"
// for the session's URL gives the SDP (or the encodings the SDP is written
// from) and the private frames; key-frame requests and talk audio go back
// to it. Frames arrive on the host's thread.
class FLUMEN_INTERNAL CRtcStreamSource : public Corsa::ILiveStreamSource, public CStreamSource {
public:
    static Corsa::ILiveStreamSource* create(const char* content);

    ~CRtcStreamSource() override;
    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    bool putFrame(int mediaIndex, Corsa::CMediaFrame& frame, void* context) override;

    int init_video_sdp() override;
    int init_audio_sdp() override;

    // Host callbacks.
    void init_proc(bool success, const char* sdp);
    void on_stream_event(int event);
    void handle_frame(int unused, Corsa::CMediaFrame& frame);

    // The SDP the source wrote (tests).
    std::string sdpText();

private:
    explicit CRtcStreamSource(const std::string& content);
    int initSdp();
    int updateSdp();
    void raise(int event, int kind, const std::string& sdp, bool withFlag);

    Component::TComPtr<IRtcStream> m_host;
    struct Medium {
        std::atomic<int> index{-1};
        std::atomic<int> enabled{0};
    };
    Medium m_video;
    Medium m_audio;
    std::string m_content;
    std::atomic<bool> m_keyFrameSeen{false};
    Fundus::CMutex m_sdpMutex;
    Corsa::CSdpParser m_sdp;
    RtcAudioEncode m_audioEncode;
    RtcVideoEncode m_videoEncode;
    std::atomic<bool> m_stopped{false};
};

} // namespace Ostrel::Flumen
