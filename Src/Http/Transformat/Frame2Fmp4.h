#pragma once
// Private media frames (H.264 or H.265 video, AAC audio) into fMP4 media
// fragments: styp | video sidx | audio sidx | moof | mdat. A closed fragment
// leaves as a run of media frames: the first holds everything up to the mdat
// header and the first sample, every later one one further sample; each may
// be wrapped as one HTTP/1.1 chunk.
//
// Driven by one owner (the fMP4 transformat), one call at a time: queue
// frames with addFrame, close with setDuration, then GetFrame until it
// answers -1, before the next addFrame.

#include "Corsa/MediaFrame.h"
#include "Http/Transformat/Mp4/BoxParams.h"
#include "Http/Transformat/Mp4/FragmentBoxes.h"
#include "Http/Transformat/Mp4/MdatBox.h"

namespace Ostrel::Flumen {

// The video time scale both the initialisation segment and the fragments
// use: the frame rate doubled while below 10000 (25 fps: 12800).
FLUMEN_INTERNAL uint32_t fmp4VideoTimeScale(uint32_t frameRate);

class FLUMEN_INTERNAL CFrame2Fmp4 {
public:
    CFrame2Fmp4();
    ~CFrame2Fmp4();
    CFrame2Fmp4(const CFrame2Fmp4&) = delete;
    CFrame2Fmp4& operator=(const CFrame2Fmp4&) = delete;

    // frameRate at least 1 (0 is taken as 1); always 0.
    int init(uint32_t frameRate, bool audioEnable, uint32_t sampleRate);
    // 0 queued (or audio dropped without an audio track), -1 refused.
    int addFrame(const Corsa::CMediaFrame& frame);
    // Closes the fragment under construction and advances the decode time.
    void setDuration(uint32_t durationMs, bool endMark);
    // 0: out holds the next piece of the closed fragment; -1: exhausted or
    // failed (the rest of the fragment is dropped).
    int GetFrame(Corsa::CMediaFrame& out);
    uint32_t getFrameDuration() const { return m_defaultFrameDuration; }
    void setChunked(uint32_t chunked)
    {
        m_chunked = chunked;
        // A chunk's head gives its size, known only once the sample is
        // written: chunked samples are written when they leave.
        m_mdat.setStaging(chunked == 0);
    }
    // Where the next fragment's decode time starts (milliseconds).
    void setDecodeTime(uint64_t ms) { m_decodeTime = ms; }
    bool audioEnabled() const { return m_audioEnable != 0; }
    // Builds the records and boxes of the closed fragment.
    int initBox();

private:
    enum class Output : uint32_t { startFragment = 0, nextSample = 1 };

    int startFragment(Corsa::CMediaFrame& out);
    int nextSample(Corsa::CMediaFrame& out);
    int fail();
    // styp, the sidx boxes and the moof: the boxes before the mdat.
    bool writeBoxes(uint8_t** cursor, uint32_t* remaining);
    // Allocates out for a payload (plus chunk framing) and writes the head.
    bool allocate(Corsa::CMediaFrame& out, uint32_t payload, uint8_t*& cursor, uint32_t& remaining);
    void fillTrack(TrafParam& traf, bool video, uint32_t trackId, uint32_t timeScale, uint32_t& bytes);
    uint64_t audioDecodeTime(std::span<const MdatSample> audio) const;

    Output m_output = Output::startFragment;
    // A fragment was closed and is not yet drained: GetFrame has something
    // to give only then.
    bool m_closed = false;
    uint8_t m_videoEnable = 0;
    SidxParam m_videoIndex;
    uint32_t m_videoTimeScale = 0;
    uint32_t m_defaultFrameDuration = 0;
    uint8_t m_audioEnable = 0;
    SidxParam m_audioIndex;
    MoofParam m_fragment;
    uint64_t m_decodeTime = 0;
    CBox_styp m_styp;
    CBox_sidx m_videoSidx;
    CBox_sidx m_audioSidx;
    CBox_moof m_moof;
    CBox_mdat m_mdat;
    uint32_t m_chunked = 0;
};

} // namespace Ostrel::Flumen
