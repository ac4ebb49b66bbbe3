#pragma once
// The live source of the HLS stores: the host's "RemoteDevVideoEnc" frames
// of one URL, with the SDP from the host or built from the first frames;
// nothing before the first key frame, and slice mark 1 on the key frames
// at which a new segment is due.

#include "Component/ComPtr.h"
#include "Corsa/ILiveStreamSource.h"
#include "Flumen/Export.h"
#include "Flumen/IRemoteDevVideoEnc.h"
#include "Fundus/Mutex.h"
#include "StreamSource/StreamSource.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHlsLiveStreamSource : public Corsa::ILiveStreamSource, public CStreamSource {
public:
    static Corsa::ILiveStreamSource* create(const char* url);
    explicit CHlsLiveStreamSource(const std::string& url);
    ~CHlsLiveStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int setIFrame() override;
    int rev_query() override { return 0; }
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int setOption(int option, const void* value, uint32_t len) override;

    void init_proc(bool success, const char* sdp);
    void handle_frame(int, Corsa::CMediaFrame& frame);
    uint32_t segmentDuration() const { return m_segDuration; }

private:
    int init_encode_info(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    int init_sdp(Corsa::CMediaFrame& frame);
    void raise(int event, const std::string& text = std::string());

    struct Medium {
        int index = -1;
        std::atomic<int64_t> enabled{0};
    };

    Component::TComPtr<IRemoteDevVideoEnc> m_remote;
    int m_frameLimit = 60;
    int m_videoFrames = 0;
    int m_audioFrames = 0;
    Medium m_video;
    Medium m_audio;
    std::string m_url;
    bool m_disconnect = true;
    Fundus::CMutex m_mutex;
    bool m_firstKey = false;
    uint64_t m_lastMarkedPts = 0;
    uint32_t m_segDuration = 0;
    bool m_keyRequest = false;
    std::atomic<bool> m_stopped{false};
};

} // namespace Ostrel::Flumen
