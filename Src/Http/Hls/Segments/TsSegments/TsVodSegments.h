#pragma once
// The TS playback store: one recording of a "/vod/" URL as a complete VOD
// playlist built from the recording's slice list, with segments made on
// demand: the media session plays the recording (seeking to the slice a
// request asks for when it is not the next one), packs it into MPEG-TS and
// the store queues the cut segments until a session takes them, pausing the
// recording while two wait.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Http/Hls/Segments/HlsEncrypt.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include <deque>
#include <list>
#include <memory>

namespace Ostrel::Flumen {

// The part of a playback store URL that names the recording: up to the
// last '-' (the session's uniqueness suffix), the whole URL without one.
FLUMEN_INTERNAL std::string playbackMediaUrl(const std::string& storeUrl);

class FLUMEN_INTERNAL CTsVodSegments : public CSegments {
public:
    explicit CTsVodSegments(const std::string& url);
    ~CTsVodSegments() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;
    int init(int segNo) override;
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override;
    int getM3u8Content(const std::string& url, std::string& out, int callerValue) override;
    int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both) override;
    int detachDataProc(int segNo, const SegmentDataProc& dataProc) override;
    void sendProc(int segNo) override;
    int getInitSegment(Corsa::CMediaFrame&) override { return 0; }
    void dump(bool toConsole) override;
    void stop() override;
    int startPlay() override;

    int seek(int segNo);
    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    void onTsStream(int packetType, Corsa::CMediaFrame& piece);
    // Closes the current segment; last takes no further pieces. Sets
    // droppedWaited when a segment a session waited for was dropped.
    void store(bool last, bool* droppedWaited);

    int totalSegments() const { return m_total.load(); }
    size_t queuedCount();

protected:
    struct VodSegment : TsSegment {
        int seg_no = -1;
    };
    // What the fMP4 playback store changes: the packet form, the playlist's
    // segment kind, the stream the store URL names, and how pieces are cut.
    virtual int packetForm() const;
    virtual int playlistKind() const;
    // False (logged) when the store URL names no stream.
    virtual bool streamUrl(std::string& url);
    virtual bool encrypts() const { return true; }
    // After the SDP was accepted: false fails the store.
    virtual bool onStreamSdp(const Corsa::TransformatParameterEx&) { return true; }
    // Cuts one piece into the current segment (the frame procedure's thread).
    virtual void cutPiece(int packetType, Corsa::CMediaFrame& piece, std::shared_ptr<VodSegment> current);
    void appendPiece(VodSegment& seg, int packetType, const Corsa::CMediaFrame& piece);
    std::shared_ptr<VodSegment> currentSegment();

    int playFrom(int index);
    void clearLocked();
    // Publishes the queue's length and newest number (m_mutex held).
    void noteQueueLocked();

    std::shared_ptr<VodSegment> m_current;
    std::deque<std::shared_ptr<VodSegment>> ts_segments;
    Fundus::CMutex m_mutex;
    // Orders a seek and the first play: each runs whole under it, so the
    // first play can never restart at slice 0 after a seek has moved on.
    // Taken before m_mutex, never inside the data procedure.
    Fundus::CMutex m_playMutex;
    Fundus::TSignal2<int, void*> m_segEventSignal{3};
    Fundus::TSignal2<int, Corsa::CMediaFrame&> m_segDataSignal{3};
    std::atomic<int> m_total{0};
    int seg_idx = -1;
    int m_last_idx = -1;
    // The slice the next cut segment belongs to: 0 at the start, the seek's
    // target after a seek (under m_mutex, with the queue).
    int m_nextNo = 0;
    // Read without m_mutex by sendProc, which runs inside the data procedure
    // that process and store call under it.
    std::atomic<bool> m_playcomplete{false};
    std::atomic<bool> m_paused{false};
    std::atomic<size_t> m_queued{0};
    std::atomic<int> m_newestNo{-1};
    // Orders the pause of store and the resume of sendProc, so that the
    // media session and the store always agree on whether it is paused.
    std::mutex m_flowMutex;
    double m_speed = 8.0;
    std::list<KeyUriIv> m_keys;
    Corsa::CMediaFrame m_keyFrame;
    std::unique_ptr<CHlsEncrypt> m_tsencrypt;
};

} // namespace Ostrel::Flumen
