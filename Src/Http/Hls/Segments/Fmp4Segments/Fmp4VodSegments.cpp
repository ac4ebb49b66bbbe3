/*
 * Serves a recording as fMP4 segments by overriding the few steps in which it differs from the TS
 * playback store. streamUrl names the recording to open, onStreamSdp builds the initialisation
 * segment from its SDP, and cutPiece sorts the arriving pieces into segments. process answers
 * requests for the initialisation segment itself and leaves numbered ones to the base class. The
 * initialisation segment has its own mutex, m_initMutex, because sessions read it while an SDP may
 * replace it.
 */
#include "Http/Hls/Segments/Fmp4Segments/Fmp4VodSegments.h"

#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "FlumenLog.h"
#include "Http/Transformat/Fmp4Header.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

CFmp4VodSegments::~CFmp4VodSegments() { FLUMEN_LOG(logInfo, "[%p], destroy CFmp4VodSegments\n", static_cast<void*>(this)); }

Fundus::CVersion CFmp4VodSegments::getVersion()
{
    return Fundus::CVersion("CFmp4VodSegments", 1, 0, 0, "", __DATE__);
}

int CFmp4VodSegments::packetForm() const { return Corsa::formFmp4; }

int CFmp4VodSegments::playlistKind() const { return HlsSegmentKind::fmp4; }

bool CFmp4VodSegments::streamUrl(std::string& url)
{
    const std::string cut = playbackMediaUrl(m_url);
    const size_t at = cut.find("/m4s");
    if (at == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], not find m4s flag from url, url: %s \n", static_cast<void*>(this),
                   redactUrlForLog(cut).c_str());
        return false;
    }
    // Four characters are skipped, so a cut URL of "/m4s/vod/rec1" gives "/vod/rec1".
    url = cut.substr(at + 4);
    return true;
}

bool CFmp4VodSegments::onStreamSdp(const Corsa::TransformatParameterEx& param)
{
    CFmp4Header header;
    Corsa::CMediaFrame init;
    if (header.init(param.text) < 0) {
        FLUMEN_LOG(logError, "[%p], fmp4header init fail \n", static_cast<void*>(this));
        return false;
    }
    if (header.getHeader(init) < 0) {
        FLUMEN_LOG(logError, "[%p], fmp4header getHeader fail \n", static_cast<void*>(this));
        return false;
    }
    // Reached only when both header steps succeeded; a failing SDP leaves the earlier
    // initialisation segment in place.
    Fundus::CGuard guard(m_initMutex);
    m_initSegment = init;
    return true;
}

int CFmp4VodSegments::getInitSegment(Corsa::CMediaFrame& out)
{
    Fundus::CGuard guard(m_initMutex);
    out = m_initSegment;
    return 0;
}

int CFmp4VodSegments::process(int segNo, const SegmentEventProc& eventProc, const SegmentDataProc& dataProc,
                              bool watchStatus)
{
    if (segNo != SegmentNumber::initSegment) return CTsVodSegments::process(segNo, eventProc, dataProc, watchStatus);
    if (eventProc.empty() || m_finish.load() > 0) {
        FLUMEN_LOG(logWarn, "[%p], vod segment has stoped \n", static_cast<void*>(this));
        return -1;
    }
    if (watchStatus) m_statusSignal.attach(eventProc);
    // Only the event is sent here, no data; the bytes are read through getInitSegment. info lives
    // on the stack, so the receiver may use it only during the call.
    SegmentEventInfo info{httpStatusOk, m_url.c_str()};
    eventProc(SegmentEvent::initSegmentReady, &info);
    return 0;
}

void CFmp4VodSegments::cutPiece(int packetType, Corsa::CMediaFrame& piece, std::shared_ptr<VodSegment> current)
{
    // The key-frame holder stands for the first-frame flag here; a seek clears it.
    const bool key = Corsa::FrameType::isKey(piece.getType());
    const int slice = piece.getSlice();
    // Before the first key frame an empty segment accepts audio but no other non-key piece, so a
    // recording may open with audio.
    if (current->packets.empty() && !m_keyFrame.valid() && !key && piece.getType() != Corsa::FrameType::audio)
        return;
    // The valid key frame is required so that audio gathered ahead of the first key frame is not
    // cut off: audio, audio, key stay together in one segment.
    if (!current->packets.empty() && key && slice == Corsa::sliceFirst && m_keyFrame.valid()) {
        // A fragment starts while the last one never closed: the open
        // segment is kept and the new fragment opens the next one whole.
        store(false, nullptr);
        // store has closed the old segment, so the piece must go into the one now in production,
        // if there is one.
        current = currentSegment();
        if (!current) return;
    }
    appendPiece(*current, packetType, piece);
    // Set after the cut test above, so the first key frame does not close the segment it joins.
    if (!m_keyFrame.valid() && key) {
        m_keyFrame = piece;
        FLUMEN_LOG(logInfo, "[%p], store first I frame \n", static_cast<void*>(this));
    }
    if (slice == Corsa::sliceLast) store(false, nullptr);
}

} // namespace Ostrel::Flumen
