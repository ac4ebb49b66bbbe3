#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IVodStreamSource.h"
#include "Flumen/Export.h"
#include "Fundus/Time.h"
#include "Rtsp/PlaybackInfo.h"
#include "Stream/StreamSource.h"
#include "StreamSource/StreamSource.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Playback of an ONVIF replay token. The host's replay procedure (an RTSP
// service setting) turns the token into a description of the recording;
// the host's "Local.MediaFileStream" reader plays it. The first frames are
// probed for the SDP, whose tracks carry ONVIF replay track names. Never
// encrypts, never checks private headers. Control operations map onto the
// host reader, in calendar time or, after option 6, in UTC seconds.
class FLUMEN_INTERNAL COnvifFileStreamSource : public Corsa::IVodStreamSource, public CStreamSource {
public:
    static COnvifFileStreamSource* create(const char* content);
    ~COnvifFileStreamSource() override;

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
    int stepFrame(int count, bool forward) override;
    int getTime(Fundus::CTime& time) override;
    int getSpeed(float& speed) override;
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override;
    int getFileRange(uint64_t& duration) override;
    using Corsa::IVodStreamSource::getFileRange;
    int limit(const Fundus::CTime& start, const Fundus::CTime& end) override;
    using Corsa::IVodStreamSource::limit;
    int rev_query() override { return 0; }
    int newPlay() override;
    int setOption(opiontype type, void* value) override;
    bool checkSrcLimit() override { return true; }
    int srcLimit(const Fundus::CTime& start, const Fundus::CTime& end, float speed) override;
    int getPlayRange(Fundus::CTime& start, Fundus::CTime& end) override;

    int sdpState() const { return m_initFlag; }
    const PlaybackInfo& playbackInfo() const { return m_playbackInfo; }

private:
    struct PlayFileInfo {
        uint64_t duration = 0;
        Fundus::CTime begin_time{static_cast<uint64_t>(0)};
        Fundus::CTime end_time{static_cast<uint64_t>(0)};
        Fundus::CTime playStart{static_cast<uint64_t>(0)};
        Fundus::CTime playEnd{static_cast<uint64_t>(0)};
    };
    struct OnvifInitStats {
        int32_t maxInitFrames = 100;
        int32_t init_video_count = 0;
        int32_t init_audio_count = 0;
    };
    static constexpr int noMedia = 8;

    COnvifFileStreamSource() = default;

    bool haveHost() const;
    int get_data_source(Json::Value& description);
    int get_file_range();
    int init_data_source();
    void handle_frame(const Stream::CMediaFrame& packet);
    int init_encode_info(Corsa::CMediaFrame& frame);
    int init_sdp(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    void reportEvent(int event, bool withSdp);
    Stream::IStreamSource::FrameProc frameProc();

    PlayFileInfo m_fileInfo;
    OnvifInitStats m_initStats;
    Component::TComPtr<Stream::IStreamSource> m_streamSource;
    PlaybackInfo m_playbackInfo;
    std::string m_content;
    int32_t m_audioMediaIndex[2] = {noMedia, noMedia};
    int32_t m_videoMediaIndex = noMedia;
    std::atomic<bool> m_mediaEnabled[8] = {};
    bool m_utcTime = false;
    bool m_fillTracks = false;
    bool m_audioCheckDue = true;
    bool m_videoCheckDue = true;
    std::atomic<bool> m_delivering{false}; // the host reader may still call handle_frame
};

} // namespace Ostrel::Flumen
