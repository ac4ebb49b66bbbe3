#pragma once
// The mdat box of one fragment: it holds the queued samples (references into
// the private frames, never copies), knows their durations, and writes its
// header with the first sample and then one sample per call, so that a
// fragment leaves memory sample by sample while it is sent.

#include "Corsa/MediaFrame.h"
#include "Http/Transformat/Mp4/Atom.h"

#include <deque>
#include <vector>

namespace Ostrel::Flumen {

struct MdatPiece {
    const uint8_t* data = nullptr;
    uint32_t len = 0;
};

struct MdatSample {
    uint32_t size = 0;     // bytes in the mdat body
    uint32_t duration = 0; // ms
    Corsa::CMediaFrame frame; // keeps the payload alive
    std::vector<MdatPiece> pieces;
};

// Media ids of DefaultSize and getSampleInfo.
namespace MdatMedia {
inline constexpr int video = 0, audio = 1;
}

// State of the box between fragments.
enum class MdatStatus : uint32_t { open = 0, closed = 1, headerWritten = 2 };

class FLUMEN_INTERNAL CBox_mdat : public CBox {
public:
    CBox_mdat() : CBox(Mp4Box::mdat) {}

    // Queues a video ('I', 'P', 'B', 'J', 1, 2, 4) or AAC ('A') frame; 0 / -1.
    int addframe(const Corsa::CMediaFrame& frame);
    int addVideo(const Corsa::CMediaFrame& frame);
    int addAudio(const Corsa::CMediaFrame& frame);
    // Closes the fragment: the last video sample gets the rest of the
    // duration; with endMark the fragment's last sample carries slice mark 2.
    void setDuration(uint32_t durationMs, bool endMark);

    // Size of the whole box for the queued samples; -1 when it would not fit
    // a 32-bit box size.
    int init(int type, const void* param, uint32_t len) override;
    // Bytes the next Write gives (0: nothing left) and that sample's frame.
    void GetFrameInfo(uint32_t& len, Corsa::CMediaFrame& frame) const;
    // The header (once after closing) and the next sample.
    int Write(uint8_t** cursor, uint32_t* remaining) override;
    void clear();

    uint32_t DefaultSize(int mediaId) const;
    uint32_t DefaultDuration() const;
    // The queue of a media id, null (logged) for another id.
    const std::deque<MdatSample>* getSampleInfo(int mediaId) const;
    void setSampleRate(uint32_t rate) { m_sampleRate = rate; }
    // The video duration that replaces one that time cannot give (at least 1).
    void setDefaultVideoDuration(uint32_t ms) { m_defaultVideoDuration = ms > 0 ? ms : 1; }
    MdatStatus status() const { return m_status; }

private:
    // Header and payload length of a private frame; -1 when it is none.
    int getHeaderLength(const Corsa::CMediaFrame& frame, uint32_t& headerLen, uint32_t& payloadLen) const;
    int parseVideoData(const Corsa::CMediaFrame& frame, std::vector<MdatPiece>& pieces) const;
    int parseAudioData(const Corsa::CMediaFrame& frame, MdatPiece& piece) const;
    uint32_t audioDefaultDuration() const;

    MdatStatus m_status = MdatStatus::open;
    std::deque<MdatSample> m_video;
    uint64_t m_lastVideoTime = 0;
    std::deque<MdatSample> m_audio;
    uint64_t m_lastAudioTime = 0;
    uint32_t m_sampleRate = 0;
    uint32_t m_defaultVideoDuration = 40;
};

} // namespace Ostrel::Flumen
