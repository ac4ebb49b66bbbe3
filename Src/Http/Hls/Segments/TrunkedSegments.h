#pragma once
// The base of the streamed live stores: a segment can be fetched while it
// is produced. The playlist names the segment in production and a few after
// it; a session that asks for one gets what it holds so far and then each
// piece as it comes, as HTTP chunks, the closing chunk last. The newest
// segments stay in a ring of nine slots; each slot's data signal carries the
// pieces of the segment that falls in it to the waiting sessions.

#include "Flumen/Export.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"
#include "Http/Hls/Segments/Segments.h"
#include "Http/Hls/Segments/TsSegments/TsSegment.h"

#include <array>
#include <deque>
#include <memory>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CTrunkedSegments : public CSegments {
public:
    static constexpr int ringSize = 9;
    static constexpr int dataSlots = 2048;

    struct Segment {
        std::deque<TsPacket> packets;
        int len = 0;
        int duration = 0; // milliseconds
        bool discontinuity = false;
        // Its number, fixed when it goes into production: a replay serves
        // a segment only under its own number.
        unsigned int number = 0;
        bool closed = false; // the closing chunk is in
    };

    // What a concrete store fills in at each SDP: the media session's
    // output form, its transformat, and the ring and playlist sizes.
    struct TrkInfo {
        int format = 99;
        Corsa::TransformatCreateProc transformatProc;
        int sliceNum = 3;
        int minIndex = 0;
        int initNum = 3;
    };

    ~CTrunkedSegments() override;

    int init(int segNo) override;
    int process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                bool watchStatus) override;
    int detachEventProc(int segNo, const SegmentEventProc& eventProc, bool both) override;
    int detachDataProc(int segNo, const SegmentDataProc& dataProc) override;
    void dump(bool toConsole) override;
    void stop() override;
    int startPlay() override;

    int onSdpEvent(int type, const Corsa::TransformatParameterEx* param) override;
    // The media session's pieces (the frame procedure), each one HTTP chunk.
    void onStream(int packetType, Corsa::CMediaFrame& piece);
    // Closes the current segment; last ends the stream.
    void store(bool last);

    // Segments stored so far, which is also the number in production.
    unsigned int storedCount();
    // The number the slot of segNo holds, -1 when none (tests).
    int keptNumberOf(int segNo);
    int virtualNum() const { return m_virtualnum.load(); }

protected:
    explicit CTrunkedSegments(const std::string& url);
    virtual int initTrkInfo(TrkInfo* info, const Corsa::TransformatParameterEx* param) = 0;
    // The stream behind the store's marker; out stays empty without one.
    virtual void getOriginUrl(const std::string& url, std::string& out) = 0;

private:
    struct SegmentSlot {
        int seg_no = -1;
        std::shared_ptr<Segment> segment;
        Fundus::TSignal2<int, Corsa::CMediaFrame&> dataSignal{dataSlots};
    };

    // Under the current-segment mutex.
    void addPiece(int packetType, const Corsa::CMediaFrame& piece);
    int serveFinished(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc);
    int serveComing(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc);
    void applySdp(const Corsa::TransformatParameterEx* param, int& code);

    std::array<SegmentSlot, ringSize> m_ring;
    Fundus::CMutex m_ringMutex;
    unsigned int m_live_buffer_pos = 0;
    Fundus::CMutex m_currentMutex;
    std::shared_ptr<Segment> m_current;
    std::atomic<int> replym3u8_minindex{0};
    std::atomic<int> trkedtslicenum{3};
    Corsa::CMediaFrame m_keyFrame; // under the current-segment mutex
    std::atomic<int> m_virtualnum{3};
    std::atomic<unsigned int> m3u8list_end{0};
};

// Ring and playlist sizes of a streamed store, brought into their bounds.
FLUMEN_INTERNAL void boundTrkSizes(int sliceNum, int minIndex, int initNum, CTrunkedSegments::TrkInfo& info);

// The origin URL a streamed store's URL names after its marker
// ("/trunkedts", "/trunkedm4s"); out stays as it was without the marker.
FLUMEN_INTERNAL void streamedOriginAfter(const std::string& url, const char* marker, std::string& out);

} // namespace Ostrel::Flumen
