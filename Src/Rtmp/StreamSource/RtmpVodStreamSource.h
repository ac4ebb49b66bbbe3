#pragma once
// The source of an RTMP play of a recording: the host's
// "Flumen.IRtmpVodStream" frames, driven through the playback interface
// (pause, resume, speed, seek, time, file range), with the host's SDP or
// one built from the first frames, each private frame checked.

#include "Component/ComPtr.h"
#include "Corsa/IVodStreamSource.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/IRtmpStreams.h"
#include "Fundus/Mutex.h"
#include "Fundus/Time.h"
#include "Rtmp/StreamSource/RtmpSourceSdp.h"

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CRtmpVodStreamSource : public Corsa::IVodStreamSource, public CRtmpSourceSdp {
public:
    static constexpr int32_t audioOnlyLimit = 50;
    static constexpr uint32_t noTrack = 8;
    static constexpr float describeSpeed = 8.0f;

    static Corsa::IVodStreamSource* create(const char* url);
    explicit CRtmpVodStreamSource(const std::string& url);
    ~CRtmpVodStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int pause() override;
    int resume() override;
    int setSpeed(float speed) override;
    int seekByTime(const Fundus::CTime& time) override;
    int getTime(Fundus::CTime& time) override;
    using Corsa::IVodStreamSource::getFileRange;
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override;
    int rev_query() override { return 0; }

    void init_proc(bool success, const char* sdp);
    void handle_frame(int track, Corsa::CMediaFrame& frame);

private:
    int init_encode_info(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    void init_sdp(Corsa::CMediaFrame& frame);
    int get_file_range();

    int32_t max_count = 300;
    int32_t max_video_count = 50;
    int32_t video_count = 0;
    int32_t audio_count = 0;
    uint64_t m_duration = 0;
    Fundus::CTime m_begin{0};
    Fundus::CTime m_end{0};
    Component::TComPtr<IRtmpVodStream> m_streamSource;
    std::string m_content;
    uint32_t m_videoIndex = noTrack;
    uint32_t m_audioIndex = noTrack;
    std::atomic<uint8_t> m_enabled[noTrack] = {};
    Fundus::CMutex m_procMutex;
    std::atomic<bool> m_stopped{false};
};

} // namespace Ostrel::Flumen
