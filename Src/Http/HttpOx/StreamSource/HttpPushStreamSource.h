#pragma once
// Sources the private HTTP client sends from: the push source takes the
// host's frames one by one; the platform push source pulls the device's own
// live stream through a live source.

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/TransformatParameter.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StreamSource.h"

#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHttpPushStreamSourceBase : public Corsa::ILiveStreamSource, public CStreamSource {
public:
    ~CHttpPushStreamSourceBase() override = default;

    virtual int initSdp(int flag, const VideoEncodeInfo& video, const AudioEncodeInfo& audio,
                        const AudioEncodeInfo& talkAudio);
    virtual int put_frame(int trackId, Corsa::CMediaFrame& frame);
    // The stored SDP and parameter (both kinds of push source keep them).
    virtual int getTransformatParam(Corsa::TransformatParameterEx& out) { return readParam(out); }
    virtual int setTransformatParam(const Corsa::TransformatParameter& param) { return writeParam(param); }
    virtual int initBackSdp(int flag, const VideoEncodeInfo& talkVideo, const AudioEncodeInfo& talkAudio);

    int rev_query() override { return 0; }
    int initFlag() const { return m_initFlag.load(); }

protected:
    // A frame handed in is whole and its private header holds; false (logged) otherwise.
    bool checkPushedFrame(const Corsa::CMediaFrame& frame);
    // The frame to the data procedure, taken under m_procMutex and called outside it.
    void deliver(int mediaIndex, Corsa::CMediaFrame& frame);

    // The SDP text (at most 5119 characters) and the stored parameter, under m_paramMutex.
    int readParam(Corsa::TransformatParameterEx& out);
    int writeParam(const Corsa::TransformatParameter& param);
    // The media index of a frame by its type and the caller's track id
    // (audioKeep / videoKeep keep those ids).
    static int mediaIndexOf(const Corsa::CMediaFrame& frame, int trackId, int audioKeep, int videoKeep);

    Fundus::CMutex m_paramMutex;
    Corsa::TransformatParameter m_param;
    // The data procedure: read and reset under this mutex, called outside it
    // (frames come on the host's thread while stop runs on the client's).
    Fundus::CMutex m_procMutex;
};

class FLUMEN_INTERNAL CHttpPushStreamSource : public CHttpPushStreamSourceBase {
public:
    static Corsa::ILiveStreamSource* create(const char* url);

    int init(Corsa::SourceEventProc proc) override;
    int start(Corsa::SourceFrameProc proc) override;
    int stop() override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;

    int initSdp(int flag, const VideoEncodeInfo& video, const AudioEncodeInfo& audio,
                const AudioEncodeInfo& talkAudio) override;
    int put_frame(int trackId, Corsa::CMediaFrame& frame) override;
    int initBackSdp(int flag, const VideoEncodeInfo& talkVideo, const AudioEncodeInfo& talkAudio) override;

    int init_sdp() override;
    int init_video_sdp() override;
    int init_audio_sdp() override;
    int init_backchannel_audio_sdp() override;

private:
    explicit CHttpPushStreamSource(const char* url);
    int init_back_video_sdp();

    std::string m_url;
    AudioEncodeInfo m_talkAudioInfo;
    VideoEncodeInfo m_talkVideoInfo;
};

class FLUMEN_INTERNAL CHttpPaasStreamSource : public CHttpPushStreamSourceBase {
public:
    static Corsa::ILiveStreamSource* create(const char* url);

    int init(Corsa::SourceEventProc proc) override;
    int start(Corsa::SourceFrameProc proc) override;
    int stop() override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;

    int on_event(int event, const Corsa::TransformatParameter* param);
    int handle_frame(int mediaIndex, Corsa::CMediaFrame& frame);

private:
    explicit CHttpPaasStreamSource(const char* url);
    ~CHttpPaasStreamSource() override;

    int init_live_stream();
    int start_live_stream();
    int stop_live_stream();
    // The tracks of the SDP on (true) or off at the live source; -1 without one.
    int switchLiveTracks(bool enable);

    std::string m_url;
    Corsa::ILiveStreamSource* m_liveSource = nullptr;
};

} // namespace Ostrel::Flumen
