/*
 * Holds the behaviour that segment stores share: starting one stream, telling waiting requests how
 * the start went, and marking the end. A start passes through firstInit and then openMedia or
 * openLiveMedia; settleStart later moves m_inited from pending to playing or failed and, on
 * success, calls the store's own startPlay. Playlist requests are answered at once when the
 * outcome is known, and otherwise wait on m_playlistSignal until firePlaylist. m_finish and a
 * failed m_inited both make isPlayOver true, which lets the registry drop the store early once it
 * has no users.
 */
#include "Http/Hls/Segments/Segments.h"

#include "Http/Hls/Segments/HlsEncrypt.h"

#include "Corsa/Events.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/StreamSource/HlsLiveStreamSource.h"
#include "Util/LogRedact.h"

#include <cstdio>

namespace Ostrel::Flumen {

namespace {

Corsa::ILiveStreamSource* createLiveSource(const char* url) { return CHlsLiveStreamSource::create(url); }

// The -1 serves the int defaults directly and, compared with 0, gives false for the bool ones. The
// last error is set in both cases.
int notSupported()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace

int segmentNumberOf(const std::string& url, int& segNo)
{
    size_t at = url.rfind('_');
    std::string tail = at == std::string::npos ? url : url.substr(at + 1);
    // Digits only: a number too large for int is refused, not wrapped.
    size_t digits = 0;
    while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
    // Nine digits reach at most 999999999, which fits a 32-bit int, so stoi cannot throw; ten are
    // refused even with leading zeros. "seg_0042.ts" gives 42, while "seg_x.ts" gives -1 and
    // leaves segNo untouched.
    if (digits == 0 || digits > 9) return -1;
    segNo = std::stoi(tail.substr(0, digits));
    return 0;
}

ISegments::IFactory::~IFactory() = default;
ISegments::~ISegments() = default;
int ISegments::init(int) { return notSupported(); }
int ISegments::process(int, const SegmentEventProc&, const SegmentDataProc&, bool) { return notSupported(); }
int ISegments::getM3u8Content(const std::string&, std::string&, int) { return notSupported(); }
int ISegments::getIndex(const std::string&, int&) { return notSupported(); }
int ISegments::detachEventProc(int, const SegmentEventProc&, bool) { return notSupported(); }
int ISegments::detachDataProc(int, const SegmentDataProc&) { return notSupported(); }
// A store that keeps this default is retired at the first check after its last release, as its
// idle ticks of 0 already exceed -1.
int ISegments::getIdleCount() { return notSupported(); }
int ISegments::getInitSegment(Corsa::CMediaFrame&) { return notSupported(); }
bool ISegments::isPlayOver() { return notSupported() == 0; }
bool ISegments::getErrorInfo(std::string&) { return notSupported() == 0; }
int ISegments::getMaxSegDuration() { return notSupported(); }

CSegments::CSegments(const std::string& url) : m_url(url)
{
    // When no session comes back, m_media stays empty and the store still exists; openMedia then
    // turns this into a failed start. The deleter is needed because a session is given back
    // through destroy, not delete.
    Corsa::CMediaSession* media = Corsa::CMediaSession::create(this);
    if (media) m_media = Memory::TSharedPtr<Corsa::CMediaSession>(media, [](Corsa::CMediaSession* m) {
        Corsa::CMediaSession::destroy(m);
    });
    m_tssegProc = CHlsConfig::instance()->snapshot().tssegProc;
    FLUMEN_LOG(logInfo, "[%p], create CSegments\n", static_cast<void*>(this));
}

CSegments::~CSegments()
{
    FLUMEN_LOG(logInfo, "[%p], destory CTsSegments, finish:%d, media:%p \n", static_cast<void*>(this),
               m_finish.load() > 0 ? 1 : 0, static_cast<void*>(m_media.get()));
}

bool CSegments::hasPublisher()
{
    std::lock_guard<std::mutex> g(m_publisherMutex);
    return m_publisher != nullptr;
}

// Even a well-formed URL gives -1 until the playlist writer exists, because no segment has been
// announced before that.
int CSegments::getIndex(const std::string& url, int& segNo)
{
    if (!hasPublisher()) {
        FLUMEN_LOG(logError, "[%p], Unexpected state when m3u8 hav't create yet\n", static_cast<void*>(this));
        return -1;
    }
    return segmentNumberOf(url, segNo);
}

// Only stops the session: m_media stays set and m_finish is not raised here.
void CSegments::stop()
{
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        request.track = -1;
        m_media->stopMedia(request);
    }
}

// False means there is no error text, and the output is left untouched. The registry's check
// relies on this to decide whether a finished playback store may go early.
bool CSegments::getErrorInfo(std::string& text)
{
    if (m_errorText.empty()) return false;
    text = m_errorText;
    return true;
}

int CSegments::processPlaylist(const SegmentEventProc& eventProc, bool ready)
{
    // Failure is tested before ready, so a failed store answers 404 whatever the caller passes as
    // ready.
    if (m_inited.load() == initFailed) {
        SegmentEventInfo info{httpStatusNotFound, m_url.c_str()};
        eventProc(SegmentEvent::playlistFailed, &info);
        return SegmentAttach::answered;
    }
    if (ready) {
        SegmentEventInfo info{httpStatusOk, m_url.c_str()};
        eventProc(SegmentEvent::playlistReady, &info);
        return SegmentAttach::answered;
    }
    int r = m_playlistSignal.attach(eventProc);
    // Tested before the sign of the result, so that a repeated request is told apart from a new
    // attachment and from a failure.
    if (r == Fundus::Detail::signalAlreadyAttached) return SegmentAttach::alreadyAttached;
    return r > 0 ? SegmentAttach::attached : -1;
}

CSegments::InitStep CSegments::firstInit()
{
    if (m_url.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid url\n", static_cast<void*>(this));
        return InitStep::refused;
    }
    // Tested before the start is counted, so each later init of a failed store fires the 404 again
    // and reaches procedures that have attached since.
    if (m_inited.load() == initFailed) {
        FLUMEN_LOG(logError, "[%p], has already inited failed%s\n", static_cast<void*>(this),
                   m_keyRefused.load() ? " (refused: the host asks for encryption it cannot have)" : "");
        firePlaylist(SegmentEvent::playlistFailed, httpStatusNotFound);
        return InitStep::refused;
    }
    // fetch_add returns the old count: the first caller gets 0 and proceeds, the second gets 1 and
    // is done. Of several threads only one starts the stream, and done says nothing yet about how
    // that start went.
    return m_initCount.fetch_add(1) >= 1 ? InitStep::done : InitStep::proceed;
}

int CSegments::failInit()
{
    // The state is set before the signal, so a request that comes after the signal finds the
    // failure in processPlaylist and does not wait for an event that has already passed.
    m_inited = initFailed;
    firePlaylist(SegmentEvent::playlistFailed, httpStatusNotFound);
    return -1;
}

int CSegments::refuseForKey()
{
    // Set before the failed state, so whoever sees initFailed from this path can also log the
    // reason.
    m_keyRefused = true;
    return failInit();
}

// A true result means the start has already failed and the waiting requests have been told, so the
// caller has only to leave its init.
bool CSegments::refusedPlain(const char* form)
{
    if (!CHlsEncrypt::wanted(m_url)) return false;
    FLUMEN_LOG(logError, "[%p], the host asks for AES-128 segments, which %s streams cannot have: the stream %s is refused\n",
               static_cast<void*>(this), form, redactUrlForLog(m_url).c_str());
    refuseForKey();
    return true;
}

int CSegments::openMedia(const Corsa::MediaCreateInfoRequest& request)
{
    if (!m_media || m_media->createMedia(request) < 0) {
        FLUMEN_LOG(logWarn, "[%p], create media [%s] failed\n", static_cast<void*>(this),
                   redactUrlForLog(m_url).c_str());
        return failInit();
    }
    return 0;
}

int CSegments::openLiveMedia(const std::string& stream, int durationS, bool packed)
{
    Corsa::MediaCreateInfoRequest request;
    request.kind = Corsa::MediaCreateInfoRequest::kindSend;
    request.urlType = 0;
    // The request holds a bare pointer into the stream name, which stays valid because the
    // caller's string outlives the call to openMedia.
    request.content = stream.c_str();
    request.liveCreate = Corsa::LiveSourceCreateProc(&createLiveSource);
    request.durationS = durationS;
    if (packed) {
        request.standardPacking = 1;
        request.flag2 = 1;
    }
    return openMedia(request);
}

bool CSegments::liveStreamEvent(int type, const std::function<void()>& storeLast)
{
    if (type == Corsa::streamEventInitSdpFailed || type == Corsa::streamEventInitSdpChange ||
        type == Corsa::streamEventInterException || type == Corsa::streamEventInitSdpChanging) {
        FLUMEN_LOG(logWarn, "[%p], onSdpEvent:%d \n", static_cast<void*>(this), type);
        m_finish += 1;
        return true;
    }
    if (type == Corsa::streamEventFilePlayComplete) {
        FLUMEN_LOG(logInfo, "[%p], onSdpEvent streamEventFilePlayComplete\n", static_cast<void*>(this));
        // The last segment is stored before m_finish is raised, since from then on isPlayOver is
        // true and the store may be retired.
        storeLast();
        m_finish += 1;
        return true;
    }
    return false;
}

void CSegments::settleStart(int type, int code, bool readyNow)
{
    // Only the first outcome counts: once the store is playing or failed, later events skip this
    // block.
    if (m_inited.load() == initPending) {
        if (code == httpStatusOk) {
            m_inited = initPlaying;
            // The state is already playing when the signal and startPlay run, so code called from
            // them sees a started store. Without readyNow the waiting requests stay attached until
            // a later firePlaylist.
            if (readyNow) firePlaylist(SegmentEvent::playlistReady, httpStatusOk);
            startPlay();
        } else {
            m_finish += 1;
            m_inited = initFailed;
            firePlaylist(SegmentEvent::playlistFailed, httpStatusNotFound);
        }
    }
    // Outside the block above, so it also fires while playing. An internal error as the first
    // event with a failing code gives 404 to the playlist requests and 410 to those that watch the
    // status.
    if (type == Corsa::streamEventInterException) fireStatus(httpStatusGone);
}

// Needs a session in m_media, as configure uses it without a test.
bool CSegments::configureTracks(const Corsa::CSdpParser& parser, const Corsa::TransformatParameterEx& sdp, int form,
                                const Corsa::TransformatCreateProc& transformat)
{
    int vi = -1, ai = -1;
    const int video = parser.getVideoSubType(vi);
    const int audio = parser.getAudioSubType(ai);
    auto configure = [&](int track) {
        Corsa::MediaConfigInfoRequest req;
        req.track = track;
        req.direction = Corsa::MediaConfigInfoRequest::directionSend;
        req.ch1 = 0;
        req.ch2 = 0;
        req.packetForm = form;
        req.maxPacket = 1460;
        req.sendTransformat = transformat;
        req.sdp = sdp;
        Corsa::MediaConfigInfoResponse rsp;
        return m_media->configMedia(req, rsp);
    };
    // The codec is tested first, so track 0 is not configured for a video that cannot be sent.
    const bool videoOk = (video == Corsa::sdpVideoH264 || video == Corsa::sdpVideoH265) && configure(0) >= 0;
    if (!videoOk) {
        FLUMEN_LOG(logWarn, "[%p], video encode invalid\n", static_cast<void*>(this));
        return false;
    }
    // The result is not looked at: if the audio track cannot be configured, the stream goes on
    // with video alone.
    if (audio == Corsa::sdpAudioAac) configure(1);
    return true;
}

int CSegments::startStreamingTo(const Corsa::MediaFrameProc& proc)
{
    // Counted before playing is tried, so a later call returns 0 without using its proc, even when
    // the first one failed.
    if (m_playCount.fetch_add(1) >= 1) return 0;
    Corsa::MediaPlayInfoRequest request;
    Corsa::MediaPlayInfoResponse response;
    if (!m_media || m_media->playMedia(request, response) < 0) {
        FLUMEN_LOG(logError, "[%p], play media failed\n", static_cast<void*>(this));
        return -1;
    }
    return m_media->startStreaming(proc);
}

int CSegments::publishedPlaylist(const std::string& url, std::string& out, int kind, int callerValue, bool logWriter)
{
    // The writer is copied under the mutex and used after it. The copy keeps it alive if
    // m_publisher is replaced meanwhile, and building the playlist does not block other users of
    // the mutex.
    std::shared_ptr<CHlsIndexPublisher> publisher;
    {
        std::lock_guard<std::mutex> g(m_publisherMutex);
        publisher = m_publisher;
    }
    if (!publisher) {
        FLUMEN_LOG(logError, "[%p], Unexpected state when m3u8 hav't create yet\n", static_cast<void*>(this));
        return -1;
    }
    if (logWriter)
        FLUMEN_LOG(logInfo, "[%p], m3u8generator:%p \n", static_cast<void*>(this), static_cast<void*>(publisher.get()));
    return publisher->getM3u8Content(out, url, kind, callerValue);
}

// Example: segNo 12 without both leaves only the segment events, -1 or -2 leaves only the playlist
// signal. For a store without segment events, 12 detaches nothing and still returns 0.
int CSegments::detachPlaylistOrStatus(int segNo, const SegmentEventProc& eventProc, bool both,
                                      Fundus::TSignal2<int, void*>* segmentEvents)
{
    if (eventProc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", static_cast<void*>(this));
        return -1;
    }
    if (both) {
        m_playlistSignal.detach(eventProc, false);
        if (segmentEvents) segmentEvents->detach(eventProc, false);
        m_statusSignal.detach(eventProc, false);
    } else if (segNo < 0) {
        m_playlistSignal.detach(eventProc, false);
    } else if (segmentEvents) {
        segmentEvents->detach(eventProc, false);
    }
    return 0;
}

// C++ destroys a derived store's fields before m_media, so the session could otherwise still
// deliver to fields that are gone. A store therefore calls this from its own destructor.
void CSegments::stopMediaFirst()
{
    if (m_media) {
        Corsa::MediaStopInfoRequest request;
        m_media->stopMedia(request);
    }
    m_media.reset();
}

void CSegments::firePlaylist(int event, int code)
{
    // The information lives on this stack frame and its url points into m_url, so a receiver must
    // copy what it wants to keep.
    SegmentEventInfo info{code, m_url.c_str()};
    m_playlistSignal.emit(event, static_cast<void*>(&info));
}

// Goes only to procedures on m_statusSignal; requests that wait for the playlist are not told by
// it.
void CSegments::fireStatus(int code)
{
    SegmentEventInfo info{code, m_url.c_str()};
    m_statusSignal.emit(SegmentEvent::statusError, static_cast<void*>(&info));
}

} // namespace Ostrel::Flumen
