#pragma once
// The mdat box of one fragment: it holds the queued samples, knows their
// durations, and gives its header with the first sample and then one sample
// per output frame. A sample is either written on queueing into the output
// frame it will leave in (the private frame is then let go), or kept as
// references into its private frame and copied when it leaves; each
// payload byte is copied once either way.
//
// The sample and piece tables keep their storage from fragment to fragment:
// a running stream queues its samples without growing them.

#include "Corsa/MediaFrame.h"
#include "Http/Transformat/Mp4/Atom.h"

#include <span>
#include <utility>
#include <vector>

namespace Ostrel::Flumen {

struct MdatPiece {
    const uint8_t* data = nullptr;
    uint32_t len = 0;
};

struct MdatSample {
    // Built in place in the sample table: the frame is copied once, here.
    MdatSample(uint32_t size_, uint32_t duration_, uint32_t firstPiece_, uint32_t pieces_,
               const Corsa::CMediaFrame& frame_)
        : size(size_), duration(duration_), firstPiece(firstPiece_), pieces(pieces_), frame(frame_)
    {
    }
    // A written sample: its output frame moves in.
    MdatSample(uint32_t size_, uint32_t duration_, uint32_t firstPiece_, Corsa::CMediaFrame&& written_,
               uint32_t lead_ = 0)
        : size(size_), duration(duration_), firstPiece(firstPiece_), frame(std::move(written_)), written(true),
          lead(lead_)
    {
    }

    uint32_t size = 0;     // bytes in the mdat body
    uint32_t duration = 0; // ms
    uint32_t firstPiece = 0; // in the track's piece table
    uint32_t pieces = 0;
    // Keeps the payload alive until the fragment is drained; for a written
    // sample, the output frame its bytes already stand in (with the private
    // frame's attributes), and no pieces.
    Corsa::CMediaFrame frame;
    bool written = false;
    // Where a written sample's bytes start in its frame: a fragment's first
    // sample is written behind room for the boxes in front of it.
    uint32_t lead = 0;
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
    // Bytes the next Write gives (0: nothing left) and that sample's frame
    // (null when nothing is left). Written samples keep their frames until
    // clear, which the owner calls once the fragment is drained.
    void GetFrameInfo(uint32_t& len, const Corsa::CMediaFrame*& frame) const;
    // The header (once after closing) and the next sample.
    int Write(uint8_t** cursor, uint32_t* remaining) override;
    void clear();
    // Samples after a fragment's first go out in output frames of their
    // own: with staging on (the default), their bytes are written into such
    // a frame on queueing (video while its start codes are found, so the
    // payload is read once). Off for outputs that frame each piece
    // themselves.
    void setStaging(bool on) { m_staging = on; }
    // After the header: the next sample's output frame when its bytes were
    // written on queueing (moved to out, attributes and all); false, nothing
    // taken, otherwise.
    bool takeWritten(Corsa::CMediaFrame& out);
    // The fragment's first output frame when the first sample was written
    // on queueing with room for `boxes` bytes of boxes and the mdat header
    // in front of it: moved to out, the sample moved up behind them and the
    // header written, so that the boxes go to out's first `boxes` bytes.
    // False, nothing taken, otherwise. The room left for the next fragment
    // is what this one needed.
    bool takeLead(Corsa::CMediaFrame& out, uint32_t boxes);

    uint32_t DefaultSize(int mediaId) const;
    uint32_t DefaultDuration() const;
    // The samples of a media id not yet written, in order; empty (logged)
    // for another id.
    std::span<const MdatSample> getSampleInfo(int mediaId) const;
    void setSampleRate(uint32_t rate);
    // The video duration that replaces one that time cannot give (at least 1).
    void setDefaultVideoDuration(uint32_t ms) { m_defaultVideoDuration = ms > 0 ? ms : 1; }
    MdatStatus status() const { return m_status; }

private:
    struct Track {
        std::vector<MdatSample> samples;
        std::vector<MdatPiece> pieces;
        size_t next = 0; // first sample not yet written
        uint64_t lastTime = 0;

        bool pending() const { return next < samples.size(); }
        MdatSample& front() { return samples[next]; }
        const MdatSample& front() const { return samples[next]; }
        std::span<const MdatSample> queued() const
        {
            return std::span<const MdatSample>(samples).subspan(next);
        }
        void clear();
    };

    // Header and payload length of a private frame; -1 when it is none.
    int getHeaderLength(const uint8_t* buf, uint32_t len, uint32_t& headerLen, uint32_t& payloadLen) const;
    // Appends the frame's NAL units to the video piece table; their count.
    // With a stage (room bytes), the sample's bytes go there on the way,
    // each unit behind its 4-byte length: `staged` tells whether all did
    // (room ran short otherwise).
    int parseVideoData(const Corsa::CMediaFrame& frame, uint32_t& count, uint8_t* stage, uint32_t room,
                       bool& staged);
    int parseAudioData(const Corsa::CMediaFrame& frame, MdatPiece& piece) const;

    MdatStatus m_status = MdatStatus::open;
    Track m_video;
    Track m_audio;
    uint32_t m_audioDuration = 128; // ms of one AAC frame at the sample rate (none given: 128)
    uint32_t m_defaultVideoDuration = 40;
    bool m_staging = true;
    // The output frame a sample is being written into; kept so that each
    // queueing does not clear a frame of its own.
    Corsa::CMediaFrame m_stage;
    // Room left in front of a fragment's first sample for the boxes and the
    // mdat header: the last fragment's (0 before the first).
    uint32_t m_leadRoom = 0;
};

} // namespace Ostrel::Flumen
