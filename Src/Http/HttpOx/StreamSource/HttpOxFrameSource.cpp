#include "Http/HttpOx/StreamSource/HttpOxFrameSource.h"

#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"
#include "Flumen/SdpMaker.h"

#include <cstdio>

namespace Ostrel::Flumen {

CHttpOxFrameSource::CHttpOxFrameSource(const char* content)
    : m_content(content), m_noticeProc(&CHttpOxFrameSource::encryptConfigProc, this)
{
}

bool CHttpOxFrameSource::acceptHostFrame(Corsa::CMediaFrame& frame, int audioIndex, int& index, const char* origin,
                                         int number, const char* file, const char* function)
{
    const int check = checkHttpOxFrameLogged(frame, this);
    if (check != HttpOxFrameCheck::ok) {
        m_frameErrCode = check == HttpOxFrameCheck::badHeader ? frameNoAvFlag : frameSizeInvalid;
        return false;
    }
    if (Corsa::streamDebugSelected(file, function)) {
        FLUMEN_LOG(logConsole, "[%p], %s:%d, frame_type:%#x, size:%u, pts:%llu, sequence:%d \n",
                   static_cast<void*>(this), origin, number, static_cast<unsigned>(frame.getType()),
                   static_cast<unsigned>(frame.size()), static_cast<unsigned long long>(frame.getPts(0)),
                   frame.getSequence());
    }
    if (m_initFlag.load() == sdpReady && check_format(frame, false) == formatChanged) {
        m_initFlag = sdpRebuild;
    }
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
        index = httpOxHeaderSubType(frame) == metadataSubType ? SdpTrack::onvifMetadata : SdpTrack::assist;
    }
    return true;
}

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

void CHttpOxFrameSource::deliverFrame(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!m_modifier) {
        if (!m_frameProc.empty()) m_frameProc(mediaIndex, frame);
        return;
    }
    Corsa::CMediaFrame output;
    if (!m_modifier->encode(mediaIndex, frame, output)) {
        std::string text;
        if (m_modifier->getError(false, text)) {
            sendEvent(Corsa::streamEventEncryptFailed, httpOxEvent(0, text));
        }
    }
    if (!output.valid()) {
        FLUMEN_LOG(logWarn, "[%p], outframe invalid, drop the frame \n", static_cast<void*>(this));
        return;
    }
    if (!m_frameProc.empty()) m_frameProc(mediaIndex, output);
}

std::string CHttpOxFrameSource::errorReport()
{
    std::string text = getErrInfoCopy();
    char piece[128];
    std::snprintf(piece, sizeof(piece), "[videoinitcount:%d, audioinitcount:%d]",
                  static_cast<int>(m_videoTotalCount.load()), static_cast<int>(m_audioTotalCount.load()));
    text += piece;
    const int code = m_frameErrCode.load();
    if (code >= frameNoAvFlag && code <= frameAudioDataErr) {
        text += "[frame:";
        text += frameErrorName(code);
        text += "]";
    }
    return text;
}

} // namespace Ostrel::Flumen
