#pragma once

#include "Component/ComPtr.h"
#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Export.h"
#include "Flumen/HttpOxMediaInterfaces.h"
#include "Fundus/Mutex.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "StreamSource/StreamModifierHelper.h"
#include "Http/HttpOx/StreamSource/HttpOxFrameSource.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

// The live source of the private HTTP server: the host's "Flumen::HttpLiveStream"
// made for the stream's source id, its SDP (built here or completed from the
// host's), its frames (encrypted when the source id asks for it) and its
// state reports as stream events. Registers its stream modifier so that the
// talk sink of the same source id decrypts with the same key.
class FLUMEN_INTERNAL CHttpLiveStreamSource : public Corsa::ILiveStreamSource, public CHttpOxFrameSource {
public:
    static constexpr int mediaSlots = 8;

    // The live source-creation procedure of the configuration; null for a null content.
    static Corsa::ILiveStreamSource* create(const char* content);

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int setOption(int option, const void* value, uint32_t length) override;
    int getErrinfo(std::string& text, void* context) override;
    int resume() override;
    int streamControl(const Json::Value& control) override;

    int init_video_sdp() override;
    int init_audio_sdp() override;

    // Procedures the host calls.
    void handle_frame(int trackId, Corsa::CMediaFrame& frame);
    void init_proc(bool ok, const char* sdp);
    void handle_event(int event, const Json::Value& info);

    int GetRef(int mediaIndex);
    int initFlag() const { return m_initFlag.load(); }
    bool hasHostStream() const { return !m_streamSourcePtr.empty(); }

private:
    explicit CHttpLiveStreamSource(const char* content);
    ~CHttpLiveStreamSource() override;

    int initSdp() override;
    void updateSdp() override;
    int init_stream_modifier();
    int addMediaAsynSdp(const char* sdp);
    int init_talk_audio_sdp();
    int init_talk_video_sdp();
    long AddRef(int mediaIndex);
    long DelRef(int mediaIndex);
    // stop's work, once.
    void release();

    Component::TComPtr<IHttpLiveStream> m_streamSourcePtr;
    AudioEncodeInfo m_talkAudioInfo;
    VideoEncodeInfo m_talkVideoInfo;
    std::atomic<long> m_mediaRefs[mediaSlots];
    Fundus::CRecursiveMutex m_mediaMutex[mediaSlots];
    int m_keyFrames = 0;
    bool m_traceSent = false;
    bool m_hostStarted = false;
    bool m_released = false;
    Fundus::CMutex m_stateMutex; // m_hostStarted, m_released
};

} // namespace Ostrel::Flumen
