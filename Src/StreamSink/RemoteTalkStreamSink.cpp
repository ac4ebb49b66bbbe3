/*
 * Forwards talkback frames to a media sink component that is created from the content string. The
 * constructor makes that component, init() starts it with the caller's event handler, and put()
 * sends it each frame after prepareFrame() has processed it. A component that could not be created
 * does not stop construction; it shows up as a failed init().
 */
#include "StreamSink/RemoteTalkStreamSink.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <cinttypes>
#include <json/writer.h>
#include <new>

namespace Ostrel::Flumen {

CRemoteOnvifTalkStreamSink* CRemoteOnvifTalkStreamSink::create(const char* content)
{
    if (!content)
        return nullptr;
    return new (std::nothrow) CRemoteOnvifTalkStreamSink(content);
}

CRemoteOnvifTalkStreamSink::CRemoteOnvifTalkStreamSink(const char* content)
{
    // The content string goes to the factory as its argument, and the interface and class names
    // come from IMediaSink::IFactory.
    m_sink = Component::createComponentObject<IMediaSink>(
        IMediaSink::IFactory::iid(), Component::ClassID(IMediaSink::IFactory::classId()), std::string(content));
    if (!m_sink)
        FLUMEN_LOG(logError, "[%p], create Media::IDevAudioDec error!\n", static_cast<void*>(this));
}

CRemoteOnvifTalkStreamSink::~CRemoteOnvifTalkStreamSink()
{
    FLUMEN_LOG(logInfo, "[%p], destory CRemoteOnvifTalkStreamSink \n", static_cast<void*>(this));
}

int CRemoteOnvifTalkStreamSink::init(Corsa::SourceEventProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_sink) {
        FLUMEN_LOG(logError, "[%p], MediaSink failed!\n", static_cast<void*>(this));
        return -1;
    }
    m_proc = proc;
    // m_started is set only on a 0 result, so frames put before or after a failed init() are
    // refused.
    if (m_sink->init(proc) == 0) {
        m_started = true;
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], init MediaSink failed!\n", static_cast<void*>(this));
    return -1;
}

int CRemoteOnvifTalkStreamSink::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], frame.not valid!\n", static_cast<void*>(this));
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex=%d, Type=%d(%c) pts: %" PRIu64 ", seq: %d\n", static_cast<void*>(this),
                   mediaIndex, frame.getType(), frame.getType(), frame.getPts(), frame.getSequence());
    // The component gets the processed copy, never the frame passed in. An invalid copy ends in
    // the error path below.
    Corsa::CMediaFrame out = prepareFrame(mediaIndex, frame, m_proc);
    if (m_started && m_sink && out.valid()) {
        m_sink->put(mediaIndex, out);
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], stream sink put failed, start:%d, m_sinkPtr:%p, outFrame:%d \n",
               static_cast<void*>(this), m_started ? 1 : 0, static_cast<void*>(m_sink.get()), out.valid() ? 1 : 0);
    return -1;
}

void CRemoteOnvifTalkStreamSink::destroy() { delete this; }

// One getCaps() call fills both the full codec list and the single talk config, and m_decDescribe
// picks which is used. Without a component both stay empty and the SDP is left unchanged.
void CRemoteOnvifTalkStreamSink::initTalkSdp(Corsa::CSdpParser& sdp)
{
    Json::Value configs, talk;
    if (m_sink)
        m_sink->getCaps(configs, talk);
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], allconfig:%s \n", static_cast<void*>(this),
                   redactForLog(Json::writeString(Json::StreamWriterBuilder(), configs)).c_str());
    if (m_decDescribe == IStreamSink::decEncFirstInAll || m_decDescribe == IStreamSink::decEncLastInAll) {
        if (!configs.empty())
            initSdpDec(configs, sdp, m_decDescribe);
    } else if (!talk.empty()) {
        initSdpTalkConfig(talk, sdp);
    }
}

} // namespace Ostrel::Flumen
