#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IVodStreamSource.h"
#include "Flumen/Export.h"
#include "Fundus/Time.h"
#include "Rtsp/PlaybackInfo.h"
#include "Stream/StreamSource.h"
#include "StreamSource/StreamModifierHelper.h"
#include "StreamSource/StreamSource.h"

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Playback of one of the device's own recordings, read by the host's
// "Local.MediaFileStream" reader. init opens and measures the recording and
// probes its first frames (at the probe speed) to write the SDP, reported
// as event 0 then 12 (or 1); start plays it to the session. Control
// operations are forwarded to the host reader: its yes/no answers come back
// as 1 / 0, and -1 only when there is no reader.
//
// Threads: control operations on the session's threads, frames and the
// probe on the host's reading thread.
class FLUMEN_INTERNAL CLocalVodStreamSource : public Corsa::IVodStreamSource, public CStreamSource {
public:
    using HostSource = Component::TComPtr<Stream::IStreamSource>;

    // A playback or raw-file source for a content text, or null.
    static Corsa::IVodStreamSource* create(const char* content);

    explicit CLocalVodStreamSource(const char* content);
    ~CLocalVodStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int getSSRC(uint32_t* ssrc, int& count) override;
    int pause() override;
    int resume() override;
    int setSpeed(float speed) override;
    int seekByTime(const Fundus::CTime& time) override;
    int stepFrame(int count, bool forward) override;
    int getTime(Fundus::CTime& time) override;
    int getSpeed(float& speed) override;
    int getFileRange(int64_t& first, int64_t& last) override;
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override;
    int getFileRange(uint64_t& duration) override;
    int limit(const int64_t& begin, const int64_t& end) override;
    int limit(const Fundus::CTime& begin, const Fundus::CTime& end) override;
    int rev_query() override { return 0; }
    int newPlay() override { return 0; }
    int getCurPos(int64_t& position) override;
    int seekByByte(int64_t position) override;
    int getErrinfo(std::string& text, void* context) override;
    int setScale(float scale) override;

    int getEncodeFormat(Json::Value& format);

    const PlaybackInfo& playbackInfo() const { return m_playbackInfo; }
    int sdpState() const { return m_initFlag; }

    // What the host's encode format told of the audio (GetEncStat).
    enum HostFormat : int32_t {
        hostFormatUnasked = 0,
        hostFormatAudio = 1,   // the audio tracks are described
        hostFormatNoAudio = 2, // audio off, or not described and the weak check lets it be
        hostFormatUnknown = 3, // no format, or audio not described: the frames must tell
    };

protected:
    struct InitFrameStats {
        int32_t maxInitFrames = 100;
        int32_t noMediaLimit = 50;
        int32_t init_video_count = 0;
        int32_t init_audio_count = 0;
    };
    struct FileRange {
        uint64_t durationUs = 0;
        Fundus::CTime begin{static_cast<uint64_t>(0)};
        Fundus::CTime end{static_cast<uint64_t>(0)};
        int64_t firstByte = 0;
        int64_t lastByte = 0x7fffffffffffffffLL;
    };

    static constexpr int noMedia = 8;

    // The procedure the host reader delivers to (each source kind its own).
    virtual Stream::IStreamSource::FrameProc hostFrameProc();
    // Host reader, by the request's kind; 0 or -1.
    int get_data_source();
    // First and last time of the recording, reader left at its beginning; 0 or -1.
    int get_file_range();
    // True (with a log) when there is a host reader.
    bool haveHost() const;
    // Whether the description is over and a reader exists (logged when not).
    bool readyToStart();
    // Host yes/no answer as 1 / 0, -1 without a host reader.
    int hostAnswer(bool answered) const { return answered ? 1 : 0; }

    void reportEvent(int event, const std::string& text);
    // The answer to an empty packet (the reader has nothing more): play
    // over, key service down, or an odd end. False, with nothing reported,
    // when the probe still runs and must end.
    bool answer_empty_packet(const char* kind, bool probing);
    void reportSdp(int event);
    // The text of the extended error for a key service that is down.
    static const char* keyServiceDownText();

    FileRange m_fileRange;
    PlaybackInfo m_playbackInfo;
    HostSource m_streamSource;
    std::string m_content;
    std::atomic<int32_t> m_packetType{0};
    int32_t m_videoMediaIndex = noMedia;
    bool m_realUtc = false;
    // The last play position read from the host, for the error text (only
    // playback sources have one, so it is not in every live viewer's source).
    char m_playCurTime[128] = {};

private:
    int init_stream_modifier();
    void onModifierEvent(IStreamModifier::EventType type, void* data);
    void handle_frame(const Stream::CMediaFrame& packet);
    void deliver(Corsa::CMediaFrame& frame);
    // One probe step; the frame is empty when the recording ended.
    void init_sdp(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    int init_encode_info(Corsa::CMediaFrame& frame);
    void use_host_description();
    int build_sdp();
    bool traceSelected(const char* func) const;

    InitFrameStats m_frameStats;
    int32_t m_audioMediaIndex[2] = {noMedia, noMedia};
    int32_t m_assistMediaIndex = noMedia;
    std::atomic<bool> m_mediaEnabled[8] = {};
    int32_t GetEncStat = hostFormatUnasked;
    StreamModifierPtr m_modifier;
};

// A bare recording name: not empty, no separators, no "..", no drive or
// escape characters, no control characters.
FLUMEN_INTERNAL bool isBareRecordingName(const std::string& name);

} // namespace Ostrel::Flumen
