/*
 * Plays one recording that the host reads. init() starts the reading; the SDP comes either from
 * the host through init_proc or from the first frames through init_sdp, which pauses the reading
 * until start() restarts it. Both ways fill m_slices before the success event, which carries its
 * address. After that handle_frame passes the frames of enabled media to the receiver. m_mutex
 * guards the two procedures, which are copied out and called without it; m_state notes the host
 * call last entered or left, for the dump.
 */
#include "Http/Hls/StreamSource/HlsVodStreamSource.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/Hls/Server/HlsDump.h"
#include "Util/LogRedact.h"

#include <map>
#include <mutex>

namespace Ostrel::Flumen {

IRemoteFile::IFactory::~IFactory() = default;
IRemoteFile::~IRemoteFile() = default;

namespace {

// Indexed by m_state, so the order must match State: 13 is seekBegin there and setbyindexbegin
// here, and 16 is the last of both. Entry 0 is a name without an enumerator.
const char* const stateNames[] = {"initstate",     "startbegin",  "startend",      "getslicebegin", "getsliceend",
                                  "restartbegin",  "restartend",  "pausebegin",    "pauseend",      "setspeedbegin",
                                  "setspeedend",   "resumebegin", "resumeend",     "setbyindexbegin",
                                  "setbyindexend", "stopbegin",   "stopend"};
// A host call is framed by a begin and an end value, so a begin that stays in the dump points to a
// call that has not returned.
enum State : int {
    startBegin = 1, startEnd, getSliceBegin, getSliceEnd, restartBegin, restartEnd, pauseBegin, pauseEnd,
    setSpeedBegin, setSpeedEnd, resumeBegin, resumeEnd, seekBegin, seekEnd, stopBegin, stopEnd
};

// Every playback source of the process, for the console's dump.
struct SourceTable {
    std::mutex mutex;
    std::map<std::string, CHlsVodStreamSource*> sources;
};
SourceTable& sourceTable()
{
    // Made on the heap and not freed, so it outlives sources that are destroyed while the process
    // ends.
    static SourceTable* table = new SourceTable();
    return *table;
}

bool passedType(int type)
{
    return type == Corsa::FrameType::audio || Corsa::FrameType::isVideo(type);
}

} // namespace

Corsa::IVodStreamSource* CHlsVodStreamSource::create(const char* url)
{
    if (!url) {
        FLUMEN_LOG(logError, "invalid url !\n");
        return nullptr;
    }
    return new CHlsVodStreamSource(url);
}

CHlsVodStreamSource::CHlsVodStreamSource(const std::string& url) : m_url(url)
{
    m_remote = Component::createComponentObject<IRemoteFile>(nullptr, Component::ClassID::local, url);
    // The settings are read once, here. handle_frame looks for CorrectionPts and init_sdp for
    // DisplayEncCfg; an entry that is missing or not a boolean counts as off.
    if (m_remote) m_remote->getExtConfig(m_extConfig);
    auto& table = sourceTable();
    std::lock_guard<std::mutex> g(table.mutex);
    table.sources.emplace(m_url, this);
}

CHlsVodStreamSource::~CHlsVodStreamSource()
{
    {
        // dumpAll holds this lock for its whole run, so the erase waits until a dump in progress
        // is done.
        auto& table = sourceTable();
        std::lock_guard<std::mutex> g(table.mutex);
        auto it = table.sources.find(m_url);
        if (it != table.sources.end()) table.sources.erase(it);
    }
    // The host's thread must be out of handle_frame before this goes.
    stop();
    m_remote.reset();
}

void CHlsVodStreamSource::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::destroy \n", static_cast<void*>(this));
    delete this;
}

// Sends one event to the receiver given to init(). The procedure is copied under the lock and
// called without it, so the receiver may call start(), which takes the same lock. With withSlices
// the record carries the address of m_slices and not a copy, so it may be used only while this
// source lives.
void CHlsVodStreamSource::raise(int event, const std::string& text, bool withSlices, int smart)
{
    Corsa::SourceEventProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_eventProc;
    }
    if (proc.empty()) return;
    Corsa::TransformatParameter record;
    record.setText(text);
    record.b = smart;
    record.c = withSlices ? reinterpret_cast<uint64_t>(&m_slices) : 0;
    proc(event, &record);
}

// Gives the host's own error text behind a prefix: a text of 42 becomes User-DefCode:42. An empty
// result means that the host had nothing to say, and init() and start() then raise no event for
// their failure.
std::string CHlsVodStreamSource::hostErrorText()
{
    std::string text;
    if (m_remote && m_remote->getErrorInfo(text) && !text.empty()) return "User-DefCode:" + text;
    return std::string();
}

int CHlsVodStreamSource::init(Corsa::SourceEventProc eventProc)
{
    if (eventProc.empty() || !m_remote) {
        FLUMEN_LOG(logError, "[%p], CHlsVodStreamSource::init failed !\n", static_cast<void*>(this));
        return -1;
    }
    {
        Fundus::CGuard guard(m_mutex);
        m_eventProc = eventProc;
    }
    // An accepted request makes handle_frame drop frames until init_proc has the answer; without
    // one the flag is left alone and the frames themselves build the SDP.
    if (m_remote->init(IRemoteFile::SdpProc(&CHlsVodStreamSource::init_proc, this))) m_initFlag = sdpWaiting;
    if (!m_remote->setSpeed(8.0f))
        FLUMEN_LOG(logDebug, "[%p], Vod init sdp m_streamSource->setSpeed 8.0 false! \n", static_cast<void*>(this));
    m_audioEncodeInfo.channelCount = 1;
    m_audioEncodeInfo.tracks[0].configured = 1;
    m_state = startBegin;
    const bool started = m_remote->start(frameProc());
    m_state = startEnd;
    if (!started) {
        FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::init error \n", static_cast<void*>(this));
        const std::string text = hostErrorText();
        // The event goes out only when there is a host text to carry; otherwise the -1 alone tells
        // the caller.
        if (!text.empty()) raise(Corsa::streamEventInitSdpFailed, text, false);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::init!, m_initFlag:%d \n", static_cast<void*>(this),
               m_initFlag.load());
    return 0;
}

void CHlsVodStreamSource::init_proc(bool success, const char* sdp)
{
    if (!success || !sdp) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        raise(Corsa::streamEventInitSdpFailed, std::string(), false);
        return;
    }
    m_videoIndex = 0;
    m_audioIndex = 1;
    Corsa::CSdpParser parser;
    if (parser.attach(sdp) < 0) {
        // Refused: the store learns at once instead of waiting for ever.
        FLUMEN_LOG(logError, "[%p], attach sdp failed, sdp: %s\n", static_cast<void*>(this), redactForLog(sdp).c_str());
        m_initFlag = sdpFailed;
        raise(Corsa::streamEventInitSdpFailed, std::string(), false);
        return;
    }
    int width = 0, height = 0;
    if (getImageResolution(&parser, &width, &height) == 0) {
        parser.addAttributeToMedia(0, "width", std::to_string(width).c_str());
        parser.addAttributeToMedia(0, "height", std::to_string(height).c_str());
    }
    // Set before the event, as start() refuses a source whose flag is still sdpWaiting.
    m_initFlag = sdpReady;
    m_state = getSliceBegin;
    m_remote->getSliceInfo(m_slices.slices, m_slices.startTime, 0);
    m_state = getSliceEnd;
    FLUMEN_LOG(logInfo, "[%p], init sdp success, iframinfo:%u, starttime:%s, width: %d, height:%d\n",
               static_cast<void*>(this), static_cast<unsigned>(m_slices.slices.size()), m_slices.startTime.c_str(),
               width, height);
    raise(Corsa::streamEventInitSdpSuccess, parser.getStream(), true);
}

int CHlsVodStreamSource::start(Corsa::SourceFrameProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], stream source has not inited!!\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], start streamsource\n", static_cast<void*>(this));
    {
        Fundus::CGuard guard(m_mutex);
        // Stored before the restart, so that the first frames after it find their receiver.
        m_frameProc = proc;
    }
    if (!m_remote) return 0;
    m_state = restartBegin;
    // The frames read for the SDP were not passed on, so the reading is restarted here and not
    // merely resumed.
    const bool again = m_remote->restart();
    m_state = restartEnd;
    if (again) return 0;
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::restart failed. \n", static_cast<void*>(this));
    const std::string text = hostErrorText();
    if (!text.empty()) raise(Corsa::streamEventInterException, text, false);
    return -1;
}

int CHlsVodStreamSource::stop()
{
    // The destructor calls stop() as well; m_stopped keeps the host from being stopped a second
    // time when the owner has already done so.
    if (!m_remote || m_stopped.exchange(true)) return 0;
    FLUMEN_LOG(logInfo, "[%p], stop streamsource \n", static_cast<void*>(this));
    m_state = stopBegin;
    m_remote->stop(frameProc());
    m_state = stopEnd;
    return 0;
}

// Sets one flag for the medium and keeps no count, unlike the live source: a single disable ends
// the medium however often it was enabled. An index outside the flag array is logged and ignored,
// still with result 0.
int CHlsVodStreamSource::enableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= mediaSlots) {
        FLUMEN_LOG(logWarn, "[%p], enable media(%d) out of range\n", static_cast<void*>(this), mediaIndex);
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], enable media(%d)\n", static_cast<void*>(this), mediaIndex);
    m_enabled[mediaIndex] = true;
    return 0;
}

int CHlsVodStreamSource::disableOneMedia(int mediaIndex)
{
    if (mediaIndex < 0 || mediaIndex >= mediaSlots) {
        FLUMEN_LOG(logWarn, "[%p], disable media(%d) out of range\n", static_cast<void*>(this), mediaIndex);
        return 0;
    }
    FLUMEN_LOG(logInfo, "[%p], disable media(%d)\n", static_cast<void*>(this), mediaIndex);
    m_enabled[mediaIndex] = false;
    return 0;
}

// The host's answer is not looked at, here or in resume() and setSpeed(): they return 0 even
// without a host object.
int CHlsVodStreamSource::pause()
{
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::pause \n", static_cast<void*>(this));
    if (m_remote) {
        m_state = pauseBegin;
        m_remote->pause();
        m_state = pauseEnd;
    }
    return 0;
}

int CHlsVodStreamSource::resume()
{
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::resume \n", static_cast<void*>(this));
    if (m_remote) {
        m_state = resumeBegin;
        m_remote->resume();
        m_state = resumeEnd;
    }
    return 0;
}

int CHlsVodStreamSource::setSpeed(float speed)
{
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::setSpeed, speed:%f \n", static_cast<void*>(this),
               static_cast<double>(speed));
    if (m_remote) {
        m_state = setSpeedBegin;
        m_remote->setSpeed(speed);
        m_state = setSpeedEnd;
    }
    return 0;
}

int CHlsVodStreamSource::seekByIndex(int index)
{
    FLUMEN_LOG(logInfo, "[%p], CHlsVodStreamSource::seekByIndex:%d \n", static_cast<void*>(this), index);
    if (m_remote) {
        m_state = seekBegin;
        m_remote->seekByIndex(static_cast<unsigned int>(index));
        m_state = seekEnd;
    }
    // A seek also ends a pause, so the reading goes on from the new place without a further call.
    return resume();
}

void CHlsVodStreamSource::handle_frame(int media, Corsa::CMediaFrame& in)
{
    const int flag = m_initFlag.load();
    if (flag == sdpWaiting || flag == sdpFailed) return;
    if (!in.valid()) {
        // The empty frame after a recording's last one ends its playback.
        const bool playedOver = flag == sdpReady && m_remote && m_remote->isPlayOver();
        FLUMEN_LOG(playedOver ? logDebug : logWarn, "[%p], invalid packet! m_initFlag:%d \n", static_cast<void*>(this),
                   flag);
        std::string text = hostErrorText();
        // Playing to the end is no error and has its own event; if keepOpen agrees, SrcNotClose
        // replaces any host text in it. Other empty frames count as a broken stream once the SDP
        // is ready and as a failed start before that.
        if (playedOver) {
            if (m_remote->keepOpen(0, nullptr)) text = "SrcNotClose";
            FLUMEN_LOG(logInfo, "[%p], VOD StreamSource playback completed\n", static_cast<void*>(this));
            raise(Corsa::streamEventFilePlayComplete, text, false);
        } else if (flag == sdpReady) {
            raise(Corsa::streamEventInterException, text, false);
        } else {
            raise(Corsa::streamEventInitSdpFailed, text, false);
        }
        return;
    }
    // Runs on the host's frame before the copy below is made, so that the SDP building and the
    // receiver both work on the corrected frame.
    if (m_extConfig.isObject() && m_extConfig["CorrectionPts"].isBool() && m_extConfig["CorrectionPts"].asBool())
        m_correction.correction_pts(media, in);
    Corsa::CMediaFrame frame = in;
    if (Corsa::streamDebugSelected(__FILE__, "Ostrel::Flumen::CHlsVodStreamSource::handle_frame"))
        FLUMEN_LOG(logConsole, "[%p], frame_type=%#x, size=%d, pts=%llu, sequence=%d \n", static_cast<void*>(this),
                   static_cast<unsigned>(frame.getType()), static_cast<int>(frame.size()),
                   static_cast<unsigned long long>(frame.getPts()), frame.getSequence());
    if (flag == sdpNone) {
        init_sdp(frame);
        return;
    }
    const int type = frame.getType();
    if (!passedType(type)) return;
    const int index = type == Corsa::FrameType::audio ? m_audioIndex : m_videoIndex;
    // The audio index can come from a URL in the SDP, so it is checked against the array before it
    // serves as a subscript. Frames of a medium without a slot are dropped.
    if (index < 0 || index >= mediaSlots || !m_enabled[index].load()) return;
    Corsa::SourceFrameProc proc;
    {
        Fundus::CGuard guard(m_mutex);
        proc = m_frameProc;
    }
    if (!proc.empty()) proc(index, frame);
}

// Counts the frames and says whether the SDP can be built: at once with both media known,
// otherwise when a limit shows that waiting longer is no use. Video frames before the first key
// frame count as well.
int CHlsVodStreamSource::init_encode_info(Corsa::CMediaFrame& frame)
{
    const int type = frame.getType();
    if (Corsa::FrameType::isKey(type)) {
        // The host is asked first: if it knows the audio format, the SDP need not wait for an
        // audio frame.
        if (!m_audioEncodeInfo.valid && m_remote) m_remote->getAudioEncodeInfo(m_audioEncodeInfo);
        if (!m_videoEncodeInfo.valid) {
            if (CStreamSource::init_video_encode_info(frame) < 0) {
                FLUMEN_LOG(logError, "[%p], stream(%s) init video info failed!,try next time\n",
                           static_cast<void*>(this), redactUrlForLog(m_url).c_str());
            } else {
                // The interval value and frame rate bound how long the SDP may wait for audio.
                if (m_videoEncodeInfo.gop != 0) m_maxVideoCount = static_cast<int>(m_videoEncodeInfo.gop);
                // A rate of 25 gives 25 * 2 + 50 = 100, so the 101st counted frame ends the wait
                // at the latest.
                if (m_videoEncodeInfo.frameRate != 0)
                    m_maxCount = static_cast<int>(m_videoEncodeInfo.frameRate) * 2 + 50;
                FLUMEN_LOG(logInfo, "[%p], max_video_count:%d, max_count:%d \n", static_cast<void*>(this),
                           m_maxVideoCount, m_maxCount);
            }
        }
        m_videoCount += 1;
    } else if (type == Corsa::FrameType::audio) {
        if (!m_audioEncodeInfo.valid && CStreamSource::init_audio_encode_info(frame) < 0)
            FLUMEN_LOG(logError, "[%p], stream(%s)  init audio info failed!try next time\n", static_cast<void*>(this),
                       redactUrlForLog(m_url).c_str());
        m_audioCount += 1;
    } else if (Corsa::FrameType::isVideo(type) && !Corsa::FrameType::isKey(type)) {
        m_videoCount += 1;
    }
    const bool audio = m_audioEncodeInfo.valid != 0;
    const bool video = m_videoEncodeInfo.valid != 0;
    if (audio && video) return sdpBuilt;
    if (audio && !video) {
        // The 51st audio frame without a single video frame makes this a recording with audio
        // only.
        if (m_videoCount == 0 && m_audioCount > 50) {
            FLUMEN_LOG(logInfo, "[%p], No video, audio_count=%d, max_audio_count=%d \n", static_cast<void*>(this),
                       m_audioCount, 50);
            return sdpBuilt;
        }
        if (m_videoCount > m_maxVideoCount) {
            FLUMEN_LOG(logInfo, "[%p], No video, video_count=%d, max_video_count=%d \n", static_cast<void*>(this),
                       m_videoCount, m_maxVideoCount);
            return sdpBuilt;
        }
    } else if (!audio && video && m_videoCount > m_maxVideoCount) {
        // With a gop of 50, the 51st video frame settles that the SDP is made without audio.
        FLUMEN_LOG(logInfo, "[%p], No audio! video_count:%d, max_video_count:%d \n", static_cast<void*>(this),
                   m_videoCount, m_maxVideoCount);
        return sdpBuilt;
    }
    if (m_videoCount + m_audioCount > m_maxCount) {
        FLUMEN_LOG(logError, "[%p], frame count reach max[%d], we think init finished!\n", static_cast<void*>(this),
                   m_maxCount);
        return sdpBuilt;
    }
    return sdpBuildWaiting;
}

// Builds the SDP once init_encode_info has enough. The steps keep a fixed order: build under the
// lock, pause the host, settle m_initFlag, fetch the slices and raise the event last, so that the
// receiver finds the source ready for start().
void CHlsVodStreamSource::init_sdp(Corsa::CMediaFrame& frame)
{
    if (init_encode_info(frame) != sdpBuilt) return;
    std::string sdp;
    bool videoFailed = false, audioFailed = false;
    {
        Fundus::CGuard guard(m_mutex);
        CStreamSource::init_sdp();
        if (m_videoEncodeInfo.valid) {
            if (init_video_sdp() < 0 || !m_sdpMaker.getSdpParser()) {
                FLUMEN_LOG(logError, "[%p], content:%s init video sdp failed!\n", static_cast<void*>(this),
                           redactUrlForLog(m_url).c_str());
                videoFailed = true;
            } else {
                m_videoIndex = 0;
                Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
                // Audio is added only further down, so the last medium is still the video.
                const int last = parser->getMediaTotal() - 1;
                parser->addAttributeToMedia(last, "width", std::to_string(m_videoEncodeInfo.width).c_str());
                parser->addAttributeToMedia(last, "height", std::to_string(m_videoEncodeInfo.height).c_str());
            }
        }
        if (m_audioEncodeInfo.valid) {
            Corsa::CSdpParser* parser = nullptr;
            if (init_audio_sdp() < 0 || !(parser = m_sdpMaker.getSdpParser())) {
                FLUMEN_LOG(logError, "[%p], content:%s init audio sdp failed!\n", static_cast<void*>(this),
                           redactUrlForLog(m_url).c_str());
                audioFailed = true;
            } else {
                for (int i = 0; i < parser->getMediaTotal(); ++i)
                    if (parser->getMediaTypeByIndex(i) == Corsa::sdpMediaAudio) {
                        // This track id is both the slot in m_enabled and the index that the
                        // receiver gets with each audio frame.
                        m_audioIndex = Corsa::CSdpParser::getTrackIdByURL(parser->getMediaURLByIndex(i));
                        break;
                    }
            }
        }
        if (!(videoFailed && audioFailed)) {
            Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
            if (parser && m_extConfig.isObject() && m_extConfig["DisplayEncCfg"].isBool() &&
                m_extConfig["DisplayEncCfg"].asBool())
                parser->addAttributeToMedia(0, "disPlayEnc", "true");
            // Taken after the media and the extra attributes are in, and still under the lock, so
            // the event can be raised later without it.
            if (parser) sdp = parser->getStream();
        }
    }
    // The reading waits for start (which restarts it).
    if (m_remote) {
        // Must come before the success event: a receiver that calls start() from it restarts the
        // reading, and a pause after that would halt it again.
        m_state = pauseBegin;
        m_remote->pause();
        m_state = pauseEnd;
    }
    if (videoFailed && audioFailed) {
        FLUMEN_LOG(logWarn, "[%p], init sdp failed\n", static_cast<void*>(this));
        m_initFlag = sdpFailed;
        raise(Corsa::streamEventInitSdpFailed, std::string(), false);
        return;
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp success, audio index=%d, video index=%d\n", static_cast<void*>(this),
               m_audioIndex, m_videoIndex);
    m_initFlag = sdpReady;
    if (m_remote) {
        m_state = getSliceBegin;
        m_remote->getSliceInfo(m_slices.slices, m_slices.startTime, 0);
        m_state = getSliceEnd;
    }
    FLUMEN_LOG(logInfo, "[%p], init sdp success, iframinfo:%u, starttime:%s  \n", static_cast<void*>(this),
               static_cast<unsigned>(m_slices.slices.size()), m_slices.startTime.c_str());
    // The svcFlag travels as 1 or 0 in the record's b field.
    raise(Corsa::streamEventInitSdpSuccess, sdp, true, m_videoEncodeInfo.svcFlag ? 1 : 0);
}

void CHlsVodStreamSource::dumpAll(bool toConsole)
{
    auto& table = sourceTable();
    std::lock_guard<std::mutex> g(table.mutex);
    HLS_DUMP_LINE(toConsole, "hls vod streamsource size: %u \n", static_cast<unsigned>(table.sources.size()));
    // Runs under the table's lock, so dump must not create or destroy a source: either would take
    // the same std::mutex again, which is not recursive.
    for (auto& entry : table.sources) entry.second->dump(toConsole);
}

void CHlsVodStreamSource::dump(bool toConsole)
{
    HLS_DUMP_LINE(toConsole, "url: %s        \n", redactUrlForLog(m_url).c_str());
    HLS_DUMP_LINE(toConsole, "slicesize: %u  \n", static_cast<unsigned>(m_slices.slices.size()));
    const int state = m_state.load();
    // stopEnd is 16, the last index of the 17 names; a value outside them prints a question mark.
    HLS_DUMP_LINE(toConsole, "state: %s      \n", state >= 0 && state <= stopEnd ? stateNames[state] : "?");
}

} // namespace Ostrel::Flumen
