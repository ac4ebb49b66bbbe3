/*
 * Cuts one live stream into fMP4 segments and publishes them to HLS sessions. init opens the media
 * behind the URL, and onSdpEvent then builds the initialisation segment, sets up the tracks and
 * puts a first segment into production. From there onFmp4Stream gathers pieces into that segment,
 * and store closes it into the rings, lists it in the playlist and wakes waiting sessions. The
 * rings and the initialisation segment are shared with session threads under m_mutex, while the
 * open segment is filled by the frame procedure alone.
 */
#include "Http/Hls/Segments/Fmp4Segments/Fmp4LiveSegments.h"

#include "Corsa/FrameState.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/PacketForm.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Segments/Fmp4Segments/Fmp4VodSegments.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Http/Transformat/Fmp4Header.h"
#include "Rtsp/TransformatFactory.h"
#include "Util/LogRedact.h"

namespace Ostrel::Flumen {

// The tests run in order, so a URL holding both "/live/" and "/vod/" gets the live store. One with
// neither gives null.
Component::IUnknown* CFmp4SegmentsFactory::create(const std::string& url)
{
    if (url.find("/live/") != std::string::npos) return new CFmp4LiveSegments(url);
    if (url.find("/vod/") != std::string::npos) return new CFmp4VodSegments(url);
    FLUMEN_LOG(logError, "invalid url: %s\n", redactUrlForLog(url).c_str());
    return nullptr;
}

// The ring size comes from fmp4livenum; the base class turns a value below 1 into 3.
CFmp4LiveSegments::CFmp4LiveSegments(const std::string& url)
    : TLiveRingSegments(url, CHlsConfig::instance()->snapshot().slice.fmp4livenum, HlsSegmentKind::fmp4,
                        "CFmp4LiveSegments", "fmp4")
{
}

CFmp4LiveSegments::~CFmp4LiveSegments()
{
    // The media session goes first: no piece arrives while the rings go.
    stopMediaFirst();
    FLUMEN_LOG(logInfo, "[%p], destroy CFmp4LiveSegments\n", static_cast<void*>(this));
}

Fundus::CVersion CFmp4LiveSegments::getVersion()
{
    return Fundus::CVersion("CFmp4LiveSegments", 1, 0, 0, "", __DATE__);
}

int CFmp4LiveSegments::init(int)
{
    // Only the call told to proceed opens the media; a later one gets 0 when the work is done and
    // -1 otherwise.
    const InitStep step = firstInit();
    if (step != InitStep::proceed) return step == InitStep::done ? 0 : -1;
    if (refusedPlain("fMP4")) return -1;
    const size_t at = m_url.find("/m4s");
    if (at == std::string::npos) {
        FLUMEN_LOG(logWarn, "[%p], not find m4s flag from url, url: %s \n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return failInit();
    }
    // Skips the four characters of "/m4s" and all before them: "/m4s/live/cam1" becomes
    // "/live/cam1".
    const std::string stream = m_url.substr(at + 4);
    return openLiveMedia(stream, m_segDuration / 1000, true);
}

int CFmp4LiveSegments::onSdpEvent(int type, const Corsa::TransformatParameterEx* param)
{
    // Stays "not found" through each failing branch below, so settleStart reports a failure unless
    // configureTracks succeeds.
    int code = httpStatusNotFound;
    if (type == Corsa::streamEventInitSdpSuccess) {
        Corsa::CSdpParser parser;
        CFmp4Header header;
        Corsa::CMediaFrame init;
        if (!param || !m_media) {
            FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (header.init(param->text) < 0) {
            FLUMEN_LOG(logWarn, "[%p], fmp4header init fail \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (header.getHeader(init) < 0) {
            FLUMEN_LOG(logError, "[%p], fmp4header getHeader fail \n", static_cast<void*>(this));
            m_finish += 1;
        } else if (parser.attach(param->text.c_str()) < 0) {
            FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp info:%s\n", static_cast<void*>(this),
                       redactForLog(param->text).c_str());
            m_finish += 1;
        } else {
            {
                // The header is built before the lock is taken, so a session copying it gets the
                // old or the new one whole.
                Fundus::CGuard guard(m_mutex);
                m_initSegment = init;
            }
            if (configureTracks(parser, *param, Corsa::formFmp4,
                                Corsa::TransformatCreateProc(&CTransformatFactory::createTransformat))) {
                code = httpStatusOk;
                // Read again at each SDP so that a changed setting takes effect; seconds become
                // milliseconds, 5 giving 5000.
                m_segDuration = CHlsConfig::instance()->snapshot().slice.tsliveduration * 1000;
                // Replaces the open segment, so pieces not yet closed are dropped, while segment
                // numbers run on from the last one stored.
                restartPlaylist();
            }
        }
    } else if (!liveStreamEvent(type, [this] { store(true); })) {
        return 0;
    }
    settleStart(type, code, false);
    return 0;
}

int CFmp4LiveSegments::startPlay()
{
    return startStreamingTo(Corsa::MediaFrameProc(&CFmp4LiveSegments::onFmp4Stream, this));
}

void CFmp4LiveSegments::onFmp4Stream(int packetType, Corsa::CMediaFrame& chunk)
{
    // The frame procedure alone fills the current segment (one thread).
    std::shared_ptr<Fmp4Segment> current = currentSegment();
    if (m_finish.load() > 0 || !current) return;
    const bool key = Corsa::FrameType::isKey(chunk.getType());
    // The stream must open with a key frame. The flag is not cleared afterwards, so later segments
    // may open with other frames.
    if (!m_firstFrame && !key) return;
    const int slice = chunk.getSlice();
    if (!current->packets.empty() && key && slice == Corsa::sliceFirst) {
        // A fragment starts while the last one never closed: the open
        // segment is kept as it is and the new fragment opens the next.
        store(false);
        // store has put the old segment into the ring, where sessions may be sending it; further
        // pieces must go to its successor.
        current = currentSegment();
        if (!current) return;
    }
    if (current->packets.empty()) {
        // The configured length, not a measured one; the playlist entry takes it from here.
        current->duration = m_segDuration;
        if (chunk.getNewFormat() == Corsa::newFormatEncoding) {
            current->discontinuity = true;
            FLUMEN_LOG(logInfo, "[%p], encodechange \n", static_cast<void*>(this));
        }
        if (!m_firstFrame) {
            m_firstFrame = true;
            FLUMEN_LOG(logInfo, "[%p], first frame:%c, slicetype:%d, size:%u \n", static_cast<void*>(this),
                       static_cast<char>(chunk.getType()), slice, static_cast<unsigned>(chunk.size()));
        }
    }
    current->packets.push_back({packetType, chunk});
    // Must stay the sum of the packet sizes: serveKept announces it before it sends the packets.
    current->fmp4Len += static_cast<int>(chunk.size());
    // A fragment of a single piece is a whole segment too.
    if (slice == Corsa::sliceLast) store(false);
}

void CFmp4LiveSegments::store(bool last)
{
    std::shared_ptr<Fmp4Segment> seg = segmentToClose();
    if (!seg) return;
    unsigned int number = 0;
    {
        Fundus::CGuard guard(m_mutex);
        // Must run before install, which overwrites the slot. With a ring of 3, storing number 3
        // first moves segment 0 from slot 0 to the discarding ring, then segment 3 takes slot 0.
        rotateRings();
        joinPackets(seg->packets, storedPieceBytes);
        // The sender learns the segment's end from this mark.
        seg->packets.back().frame.setSlice(Corsa::sliceLast, nullptr);
        seg->file = fileOfPackets(seg->packets);
        number = install(seg, last);
    }
    // The playlist is written after install, so a number it lists can already be served, and
    // before afterStore, which tells waiting sessions that the playlist is ready.
    if (std::shared_ptr<CHlsIndexPublisher> writer = publisher()) {
        PlaylistEntry entry;
        entry.segNo = static_cast<int>(number);
        entry.duration = static_cast<unsigned int>(seg->duration);
        entry.discontinuity = seg->discontinuity;
        writer->updatePlayList(entry, last);
    }
    afterStore(number);
}

int CFmp4LiveSegments::getInitSegment(Corsa::CMediaFrame& out)
{
    Fundus::CGuard guard(m_mutex);
    out = m_initSegment;
    return 0;
}

} // namespace Ostrel::Flumen
