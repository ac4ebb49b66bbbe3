/*
 * Takes frames with the private header from a host stream, checks them, keeps the SDP in step with
 * their format and passes them on, encrypted when a modifier is attached. acceptHostFrame yields
 * the media index that deliverFrame needs to hand the frame to the session. m_initFlag is the
 * shared state: the build and rebuild steps move it to ready or failed, the format watch marks it
 * for a rebuild, and startable reads it. Outcomes reach the session through sendEvent, which does
 * nothing until an event procedure is set. attachStreamModifier has to run before deliverFrame and
 * addEncryptSdp for encryption to take effect in either.
 */
#include "Http/HttpOx/StreamSource/HttpOxFrameSource.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"
#include "Flumen/SdpMaker.h"

#include <cstdio>

namespace Ostrel::Flumen {

CHttpOxFrameSource::CHttpOxFrameSource(const char* content)
    : m_content(content), m_noticeProc(&CHttpOxFrameSource::encryptConfigProc, this)
{
}

// index is written only for an accepted frame, so a caller must not use it after false. The
// outcome of an SDP rebuild is not looked at here: the frame is still counted and accepted.
bool CHttpOxFrameSource::acceptHostFrame(Corsa::CMediaFrame& frame, int audioIndex, int& index, const char* origin,
                                         int number, const char* file, const char* function)
{
    const int check = checkHttpOxFrameLogged(frame, this);
    if (check != HttpOxFrameCheck::ok) {
        // Any failure other than a bad header is noted as a size error; errorReport later turns
        // the code into text.
        m_frameErrCode = check == HttpOxFrameCheck::badHeader ? frameNoAvFlag : frameSizeInvalid;
        return false;
    }
    if (Corsa::streamDebugSelected(file, function)) {
        FLUMEN_LOG(logConsole, "[%p], %s:%d, frame_type:%#x, size:%u, pts:%llu, sequence:%d \n",
                   static_cast<void*>(this), origin, number, static_cast<unsigned>(frame.getType()),
                   static_cast<unsigned>(frame.size()), static_cast<unsigned long long>(frame.getPts(0)),
                   frame.getSequence());
    }
    // The format is compared only while the SDP is ready, so a frame that comes before the first
    // SDP or after a failed one cannot mark a rebuild.
    if (m_initFlag.load() == sdpReady && check_format(frame, false) == formatChanged) {
        m_initFlag = sdpRebuild;
    }
    // Tested apart from the marking above, so a mark left by an earlier frame or another thread is
    // acted on as well.
    if (m_initFlag.load() == sdpRebuild) {
        updateSdp();
    }
    const int type = frame.getType();
    if (type == Corsa::FrameType::audio) {
        ++m_audioTotalCount;
        index = audioIndex;
    } else if (Corsa::FrameType::isVideo(type)) {
        ++m_videoTotalCount;
        index = 0;
    } else {
        // Frames that are neither audio nor video are told apart by the header's sub type and do
        // not enter the frame counters.
        index = httpOxHeaderSubType(frame) == metadataSubType ? SdpTrack::onvifMetadata : SdpTrack::assist;
    }
    return true;
}

// The modifier is made first and the notice attached second, so each failure leaves m_modifier
// empty and deliverFrame would pass frames on unchanged; a caller has to heed the -1.
int CHttpOxFrameSource::attachStreamModifier()
{
    const HttpOxEncryptChoice* choice = httpOxEncryptChoice(m_content);
    if (choice == nullptr) {
        return 0;
    }
    m_modifier = makeHttpOxModifier(*choice, m_content, this);
    if (!m_modifier) {
        return -1;
    }
    if (choice->notified) {
        const auto type = static_cast<CHttpOxConfig::MonitorConfigType>(choice->configId);
        if (CHttpOxConfig::instance().attachConfig(type, &m_noticeProc) < 0) {
            FLUMEN_LOG(logError, "[%p], ComponentObject<%s> attachConfig failed \n", static_cast<void*>(this),
                       choice->classId);
            m_modifier.reset();
            return -1;
        }
        // Noted only after a successful attach, so detachEncryptNotice never detaches a notice
        // that was not attached.
        m_noticeType = choice->configId;
    }
    return 0;
}

void CHttpOxFrameSource::detachEncryptNotice(const char* cipher3Name)
{
    if (m_noticeType == 0) {
        return;
    }
    const auto type = static_cast<CHttpOxConfig::MonitorConfigType>(m_noticeType);
    if (CHttpOxConfig::instance().detachConfig(type, &m_noticeProc) < 0) {
        FLUMEN_LOG(logError, "[%p], %s detachConfig failed \n", static_cast<void*>(this),
                   m_noticeType == HttpOxSvrConfigZLVEncrypt ? "Local.ZLVEncrypt" : cipher3Name);
    }
    // Cleared even when detachConfig failed, which makes a second call return at the top.
    m_noticeType = 0;
}

void CHttpOxFrameSource::sendEvent(int event, const Corsa::TransformatParameter& record)
{
    if (!m_eventProc.empty()) {
        m_eventProc(event, &record);
    }
}

void CHttpOxFrameSource::encryptConfigProc(CHttpOxConfig::MonitorConfigType type, const void*, const int)
{
    if (!m_eventProc.empty() && static_cast<int>(type) == 0) {
        FLUMEN_LOG(logInfo, "[%p], streamEventEncryptChange. \n", static_cast<void*>(this));
        sendEvent(Corsa::streamEventEncryptChange, httpOxEvent());
    }
}

// Without a modifier the host's frame itself goes out; with one, a separate output frame does and
// the input is left to the caller.
void CHttpOxFrameSource::deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!m_modifier) {
        if (!m_frameProc.empty()) m_frameProc(mediaIndex, frame);
        return;
    }
    Corsa::CMediaFrame output;
    if (!m_modifier->encode(mediaIndex, frame, output)) {
        std::string text;
        // A failed encode raises an event only when the modifier has an error text to give;
        // otherwise the failure shows only in the check below.
        if (m_modifier->getError(false, text)) {
            sendEvent(Corsa::streamEventEncryptFailed, httpOxEvent(0, text));
        }
    }
    // The output frame decides about the drop, not the result of encode.
    if (!output.valid()) {
        FLUMEN_LOG(logWarn, "[%p], outframe invalid, drop the frame \n", static_cast<void*>(this));
        return;
    }
    if (!m_frameProc.empty()) m_frameProc(mediaIndex, output);
}

int CHttpOxFrameSource::videoFlag() const { return m_videoEncodeInfo.keyInfoFlag2 != 0 ? 1 : 0; }

Corsa::TransformatParameter CHttpOxFrameSource::sdpRecord(int flag)
{
    // Without a parser the record is still made, with an empty SDP text.
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    return httpOxEvent(2, parser != nullptr ? parser->getStream() : std::string(), flag);
}

void CHttpOxFrameSource::buildAndReportSdp()
{
    if (initSdp() < 0) {
        FLUMEN_LOG(logWarn, "[%p], initSdp failed!\n", static_cast<void*>(this));
        addErrInfo("init sdp with config failed");
        m_initFlag = sdpFailed;
        sendEvent(Corsa::streamEventInitSdpFailed, httpOxEvent());
        return;
    }
    // The state changes before the events go out, so a handler that calls back into the source
    // already finds the SDP ready.
    m_initFlag = sdpReady;
    const Corsa::TransformatParameter record = sdpRecord(videoFlag());
    // Both events carry the same record, and the SDP success comes before the source is announced
    // as ready.
    sendEvent(Corsa::streamEventInitSdpSuccess, record);
    sendEvent(Corsa::streamEventSourceReady, record);
}

Corsa::TransformatParameter CHttpOxFrameSource::reportHostSdp(bool built, const char* sdp)
{
    FLUMEN_LOG(logInfo, "[%p], init sdp success  \n", static_cast<void*>(this));
    const Corsa::TransformatParameter record = built ? sdpRecord(0) : httpOxEvent(0, sdp);
    m_initFlag = sdpReady;
    sendEvent(Corsa::streamEventInitSdpSuccess, record);
    return record;
}

// The lock is entered and left by hand because it must be open while an event handler runs. Each
// branch leaves it, sends its event and enters it again, so that the single leave at the end stays
// balanced.
void CHttpOxFrameSource::rebuildMarkedSdp()
{
    m_sdpMutex.enter();
    // Looked at again under the lock: of two threads that saw the mark, the second finds the state
    // already changed and does nothing.
    if (m_initFlag.load() == sdpRebuild) {
        if (initSdp() == 0) {
            FLUMEN_LOG(logInfo, "[%p], sdp changed \n", static_cast<void*>(this));
            m_initFlag = sdpReady;
            // The record is filled while the lock is held, so its text belongs to the SDP just
            // built.
            const Corsa::TransformatParameter record = sdpRecord(videoFlag());
            m_sdpMutex.leave();
            sendEvent(Corsa::streamEventInitSdpChange, record);
            m_sdpMutex.enter();
        } else {
            FLUMEN_LOG(logError, "[%p], initSdp failed!\n", static_cast<void*>(this));
            m_initFlag = sdpFailed;
            addErrInfo("updateSdp failed");
            m_sdpMutex.leave();
            sendEvent(Corsa::streamEventInitSdpFailed, httpOxEvent());
            m_sdpMutex.enter();
        }
    }
    m_sdpMutex.leave();
}

// No modifier or no parser counts as success, since there is no section to add.
int CHttpOxFrameSource::addEncryptSdp()
{
    Corsa::CSdpParser* parser = m_sdpMaker.getSdpParser();
    if (m_modifier && parser != nullptr && !m_modifier->initSdp(*parser)) {
        FLUMEN_LOG(logError, "[%p], modifier->initSdp failed \n", static_cast<void*>(this));
        addErrInfo("combine encrypt sdp failed");
        return -1;
    }
    return 0;
}

bool CHttpOxFrameSource::startable(const Corsa::SourceFrameProc& frameProc, bool hostPresent)
{
    if (frameProc.empty() || !hostPresent) {
        FLUMEN_LOG(logError, "[%p], invalid proc, m_streamSourcePtr is NULL !\n", static_cast<void*>(this));
        return false;
    }
    // A failed SDP passes this check; only a source whose SDP has no outcome yet is refused.
    const int flag = m_initFlag.load();
    if (flag == sdpNone || flag == sdpWaiting) {
        FLUMEN_LOG(logError, "[%p], content:%s stream source has not inited!!\n", static_cast<void*>(this),
                   m_content.c_str());
        return false;
    }
    return true;
}

void CHttpOxFrameSource::reportHostLost()
{
    FLUMEN_LOG(logWarn, "[%p], invalid packet! m_initFlag:%d \n", static_cast<void*>(this), m_initFlag.load());
    addErrInfo("maybe streamsource disconnect");
    sendEvent(Corsa::streamEventInterException, httpOxEvent());
}

void CHttpOxFrameSource::logStop(const char* name)
{
    FLUMEN_LOG(logInfo, "[%p], %s::stop, content: %s, framestats: videoTotalCount: %d, audioTotalCount: %d\n",
               static_cast<void*>(this), name, m_content.c_str(), static_cast<int>(m_videoTotalCount.load()),
               static_cast<int>(m_audioTotalCount.load()));
}

// Works on a copy of the error information, so repeated calls do not pile up the counts. The piece
// fits its buffer: 34 fixed characters and two numbers of at most 11 make 56 of 128.
std::string CHttpOxFrameSource::errorReport()
{
    std::string text = getErrInfoCopy();
    char piece[128];
    std::snprintf(piece, sizeof(piece), "[videoinitcount:%d, audioinitcount:%d]",
                  static_cast<int>(m_videoTotalCount.load()), static_cast<int>(m_audioTotalCount.load()));
    text += piece;
    const int code = m_frameErrCode.load();
    // A code outside the range of frame errors, such as one never set, adds no frame part.
    if (code >= frameNoAvFlag && code <= frameAudioDataErr) {
        text += "[frame:";
        text += frameErrorName(code);
        text += "]";
    }
    return text;
}

} // namespace Ostrel::Flumen
