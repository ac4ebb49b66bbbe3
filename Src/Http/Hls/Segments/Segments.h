#pragma once
// A segment store: one stream (named by its URL) cut into HLS segments,
// with its playlist; made by class id from the factories registered under
// "Flumen::Segments", shared through the registry (SegmentFactory.h).

#include "Component/IUnknown.h"
#include "Corsa/IMediaEventObserver.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "Corsa/Session/MediaSession.h"
#include "Flumen/Export.h"
#include "Flumen/HlsService.h"
#include "Fundus/Function.h"
#include "Fundus/Signal.h"
#include "Http/Hls/Protocol/HlsIndexPublisher.h"
#include "Http/Protocol/HttpStatus.h"
#include "Memory/MemoryFile.h"
#include "Memory/SharedPtr.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

// Store events (the event procedure's first argument).
namespace SegmentEvent {
inline constexpr int playlistFailed = 0;
inline constexpr int playlistReady = 1;
inline constexpr int segmentReady = 2; // information: the segment's length (int)
inline constexpr int initSegmentReady = 3;
inline constexpr int statusError = 4;
// Information: the memory file (SegmentFileInfo) that holds the pieces
// about to follow, in order from its start; raised after segmentReady by
// stores that keep one.
inline constexpr int segmentFile = 5;
} // namespace SegmentEvent

// Segment numbers of process / init that are not media segments.
namespace SegmentNumber {
inline constexpr int playlist = -1;
inline constexpr int initSegment = -2;
} // namespace SegmentNumber

// What process answers besides a refusal (-1): answered at once, or the
// procedure waits for what the store has not made yet.
namespace SegmentAttach {
inline constexpr int answered = 0;
inline constexpr int attached = 1;
inline constexpr int alreadyAttached = 2;
} // namespace SegmentAttach

// The segment number after the last '_' of a segment URL ("..._seg_12.ts"
// gives 12); -1 when it is not a number.
FLUMEN_INTERNAL int segmentNumberOf(const std::string& url, int& segNo);

struct SegmentEventInfo {
    int code = 0;
    const char* url = nullptr;
};

struct SegmentFileInfo {
    std::shared_ptr<const Memory::CMemoryFile> file;
};

using SegmentEventProc = Fundus::TFunction2<void, int, void*>;
using SegmentDataProc = Fundus::TFunction2<void, int, Corsa::CMediaFrame&>;


class FLUMEN_INTERNAL ISegments : public Component::IUnknown {
public:
    class FLUMEN_INTERNAL IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid() { return "Flumen::Segments"; }
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        Component::IUnknown* create() override { return nullptr; }
        virtual Component::IUnknown* create(const std::string& url) = 0;
    };

    ~ISegments() override;
    virtual int init(int segNo);
    virtual int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc, bool watchStatus);
    virtual int getM3u8Content(const std::string& url, std::string& out, int callerValue);
    virtual int getIndex(const std::string& url, int& segNo);
    virtual int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both);
    virtual int detachDataProc(int segNo, const SegmentDataProc& dataProc);
    virtual void setIdleCount(unsigned int ticks) {}
    virtual int getIdleCount();
    virtual void sendProc(int segNo) {}
    virtual int getInitSegment(Corsa::CMediaFrame& out);
    virtual void dump(bool toConsole) {}
    virtual bool isPlayOver();
    virtual void stop() {}
    virtual bool getErrorInfo(std::string& text);
    virtual int getMaxSegDuration();
};

class FLUMEN_INTERNAL CSegments : public ISegments, public Corsa::IMediaEventObserver {
public:
    explicit CSegments(const std::string& url);
    ~CSegments() override;

    int getIndex(const std::string& url, int& segNo) override;
    void setIdleCount(unsigned int ticks) override { m_idle = ticks; }
    int getIdleCount() override { return static_cast<int>(m_idle.load()); }
    bool isPlayOver() override { return m_finish.load() > 0 || m_inited.load() == initFailed; }
    void stop() override;
    bool getErrorInfo(std::string& text) override;
    int getMaxSegDuration() override { return m_maxSegDuration; }
    const std::string& url() const { return m_url; }
    virtual int startPlay() = 0;

protected:
    // The playlist rule of every store: answer at once or attach.
    int processPlaylist(const SegmentEventProc& eventProc, bool ready);
    void firePlaylist(int event, int code);
    void fireStatus(int code);
    bool hasPublisher();
    // The first steps of every store's init: a URL, no failed start, and
    // one start only (a later call is done at once).
    enum class InitStep { proceed, done, refused };
    InitStep firstInit();
    // Fails the start: waiting playlist requests hear 404. Always -1.
    int failInit();
    // failInit for a stream that asks for encryption it cannot have; every
    // later request to the store logs why it is refused.
    int refuseForKey();
    // For a store whose segments cannot be encrypted: true (and the start
    // failed as refuseForKey) when the host wants the stream encrypted.
    bool refusedPlain(const char* form);
    // Opens the stream through the media session; a failed start when it cannot.
    int openMedia(const Corsa::MediaCreateInfoRequest& request);
    // Opens a live stream of the host through the HLS live source; packed
    // asks the media session's standard packing of the fMP4 and streamed stores.
    int openLiveMedia(const std::string& stream, int durationS, bool packed);
    // The live stores' shared steps.
    // A media-session event other than the SDP: ends and errors finish the
    // store, a completed file first stores the last segment (storeLast).
    // False for an event the stores ignore.
    bool liveStreamEvent(int type, const std::function<void()>& storeLast);
    // After an event: the first one starts the stream (code 200; readyNow
    // tells the waiting playlist requests at once) or fails the store; an
    // internal error tells the sessions that watch the status.
    void settleStart(int type, int code, bool readyNow);
    // Video (track 0, H.264 or H.265) and AAC audio (track 1) of the SDP go
    // to the media session in form; false (logged) when the video cannot.
    bool configureTracks(const Corsa::CSdpParser& parser, const Corsa::TransformatParameterEx& sdp, int form,
                         const Corsa::TransformatCreateProc& transformat);
    // Plays the stream once and hands its packed pieces to proc.
    int startStreamingTo(const Corsa::MediaFrameProc& proc);
    // The playlist of the current writer, as kind; -1 before the first SDP.
    int publishedPlaylist(const std::string& url, std::string& out, int kind, int callerValue, bool logWriter);
    // detachEventProc's rule: both signals (and the segment events, when
    // the store has them), else the playlist's for a negative number, else
    // the segment events'.
    int detachPlaylistOrStatus(int segNo, const SegmentEventProc& eventProc, bool both,
                               Fundus::TSignal2<int, void*>* segmentEvents = nullptr);
    // Stops the media session before the store's own fields go.
    void stopMediaFirst();

    Memory::TSharedPtr<Corsa::CMediaSession> m_media;
    std::string m_url;
    // How far a store's stream got: not yet, described and playing, failed.
    enum InitState : int { initPending = 0, initPlaying = 1, initFailed = 2 };
    std::atomic<int> m_inited{initPending};
    std::atomic<int64_t> m_initCount{0};
    std::atomic<int64_t> m_playCount{0};
    Fundus::TSignal2<int, void*> m_playlistSignal{2048};
    Fundus::TSignal2<int, void*> m_statusSignal{2048};
    std::mutex m_publisherMutex;
    std::shared_ptr<CHlsIndexPublisher> m_publisher;
    std::atomic<int64_t> m_finish{0};
    std::atomic<bool> m_keyRefused{false};
    std::atomic<unsigned int> m_idle{0};
    HlsTsSegProc m_tssegProc;
    int m_segDuration = 0;
    std::string m_errorText;
    int m_maxSegDuration = 0;
    std::string m_vodText;
};

} // namespace Ostrel::Flumen
