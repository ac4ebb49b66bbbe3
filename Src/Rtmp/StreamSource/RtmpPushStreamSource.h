#pragma once

#include "Corsa/ILiveStreamSource.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StreamSource.h"

#include <cstdint>
#include <list>

namespace Ostrel::Flumen {

// The live source of the RTMP push client. The host's frames come in
// through put; the source learns the encodings of the media it was told to
// expect, builds the send-only SDP (event 0, then 12), delivers the frames
// it kept meanwhile (from the last key frame on) and then passes every frame
// on with its media index. A time-stamp jump above one second is event 36.
//
// Owner: the push client's media session (it destroys the source).
// Threads: put on the host's thread, the rest on the media session's. The
// procedure mutex guards the frame procedure and the SDP decision, the
// cache mutex the cache; the two are never held together.
class FLUMEN_INTERNAL CRtmpPushStreamSource : public Corsa::ILiveStreamSource, public CStreamSource {
public:
    static constexpr uint32_t initFrameLimit = 300;
    static constexpr uint64_t ptsJumpMs = 1000;

    CRtmpPushStreamSource();
    ~CRtmpPushStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override { return -1; }
    int rev_query() override { return 0; }
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override { delete this; }

    int put(Corsa::CMediaFrame& frame);
    void expectVideo() { m_videoExpected = true; }
    // With a description the audio encoding is known from the start.
    void expectAudio(const AudioEncodeInfo* description);

    using CStreamSource::init_sdp;
    int videoMediaIndex() const { return m_videoIndex; }
    int audioMediaIndex() const { return m_audioIndex; }

private:
    // Both answer with CStreamSource::SdpBuild.
    int init_sdp(Corsa::CMediaFrame& frame);
    int init_encode_info(Corsa::CMediaFrame& frame);
    int initSdpInfo();
    void cache_frame(const Corsa::CMediaFrame& frame);
    void flush_cache(const Corsa::CMediaFrame& frame);
    void check_stream(const Corsa::CMediaFrame& frame);
    void raise(int event, const Corsa::TransformatParameter& param);
    int mediaIndexOf(int type) const;
    void deliver(int index, Corsa::CMediaFrame& frame);

    uint32_t m_videoSeen = 0;
    uint32_t m_audioSeen = 0;
    uint32_t m_initLimit = initFrameLimit;
    bool m_videoExpected = false;
    bool m_audioExpected = false;
    int m_videoIndex = -1;
    int m_audioIndex = -1;
    Fundus::CMutex m_procMutex;
    std::list<Corsa::CMediaFrame> m_cache;
    Fundus::CMutex m_cacheMutex;
    uint64_t m_lastAudioPts = 0;
    uint64_t m_lastVideoPts = 0;
};

} // namespace Ostrel::Flumen
