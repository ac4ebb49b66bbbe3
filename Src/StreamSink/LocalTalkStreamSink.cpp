/*
 * Plays talkback frames on the device's audio decoder, which is shared with other talks running at
 * the same time. init() takes a share of the started decoder, put() passes each frame through
 * prepareFrame() and hands the resulting bytes over, and stop() gives the share back. The SDP is
 * built from what the decoder reports, so initTalkSdp() has an effect only between a successful
 * init() and stop(). destroy() ends the object's life and stops it first.
 */
#include "StreamSink/LocalTalkStreamSink.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "FlumenLog.h"
#include "Media/IAudioDec.h"
#include "StreamSink/SharedTalkDecoder.h"
#include "Util/LogRedact.h"

#include <cinttypes>
#include <json/writer.h>
#include <new>

namespace Ostrel::Flumen {

namespace {

Component::TComPtr<Media::IAudioDec> audioDecoder()
{
    return Component::getComponentInstance<Media::IAudioDec>(Component::ClassID::local, Component::ServerInfo::none);
}

} // namespace

// The content is only checked for presence and is not passed on to the sink. Null also comes back
// when the allocation fails.
CLocalOnvifTalkStreamSink* CLocalOnvifTalkStreamSink::create(const char* content)
{
    if (!content) {
        FLUMEN_LOG(logError, "create talk stream sink failed\n");
        return nullptr;
    }
    return new (std::nothrow) CLocalOnvifTalkStreamSink();
}

CLocalOnvifTalkStreamSink::CLocalOnvifTalkStreamSink()
{
    FLUMEN_LOG(logDebug, "[%p], create CLocalOnvifTalkStreamSink \n", static_cast<void*>(this));
}

CLocalOnvifTalkStreamSink::~CLocalOnvifTalkStreamSink()
{
    FLUMEN_LOG(logInfo, "[%p], destory CLocalOnvifTalkStreamSink \n", static_cast<void*>(this));
}

// Returns 0 only when this sink holds a share of a running decoder; on each failure path m_started
// stays unset, so put() refuses frames.
int CLocalOnvifTalkStreamSink::init(Corsa::SourceEventProc proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], invalid proc !\n", static_cast<void*>(this));
        return -1;
    }
    m_proc = proc;
    auto decoder = audioDecoder();
    if (!decoder) {
        FLUMEN_LOG(logWarn, "[%p], get audio decoder device pointer failed!\n", static_cast<void*>(this));
        return -1;
    }
    bool startFailed = false;
    m_audioDec = acquireTalkDecoder(
        *decoder, Media::IAudioDec::EventProc(&CLocalOnvifTalkStreamSink::onDecoderEvent, this), startFailed);
    // Tested before the null check because a failed start also returns null; the flag is what
    // separates the two log messages.
    if (startFailed) {
        FLUMEN_LOG(logError, "[%p], start audio dec failed\n", static_cast<void*>(this));
        return -1;
    }
    if (!m_audioDec) {
        FLUMEN_LOG(logWarn, "[%p], create audio decode device failed!\n", static_cast<void*>(this));
        return -1;
    }
    m_started = true;
    return 0;
}

int CLocalOnvifTalkStreamSink::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], put invalid frame.\n", static_cast<void*>(this));
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], mediaIndex=%d, Type=%d(%c) pts: %" PRIu64 ", seq: %d\n", static_cast<void*>(this),
                   mediaIndex, frame.getType(), frame.getType(), frame.getPts(), frame.getSequence());
    // The copy may come back invalid, for instance after a key mismatch, so it is tested again
    // below although the input frame was valid.
    Corsa::CMediaFrame out = prepareFrame(mediaIndex, frame, m_proc);
    if (m_started && m_audioDec && out.valid()) {
        m_audioDec->putBuffer(out.getBuffer(), static_cast<int>(out.size()), 1.0f);
        return 0;
    }
    FLUMEN_LOG(logError, "[%p], m_audio_dec put failed, start:%d, m_audio_dec:%p, outFrame:%d \n",
               static_cast<void*>(this), m_started ? 1 : 0, static_cast<void*>(m_audioDec), out.valid() ? 1 : 0);
    return -1;
}

// Can be called repeatedly: the pointer is cleared after the release, so a second call returns
// early and does not take another talk's share off the user count.
int CLocalOnvifTalkStreamSink::stop()
{
    if (!m_audioDec)
        return 0;
    m_started = false;
    releaseTalkDecoder(m_audioDec);
    m_audioDec = nullptr;
    return 0;
}

// The destructor is private, so this is how callers end the sink. The destructor does not release
// the decoder, which is why stop() has to come before the delete.
void CLocalOnvifTalkStreamSink::destroy()
{
    stop();
    delete this;
}

void CLocalOnvifTalkStreamSink::initTalkSdp(Corsa::CSdpParser& sdp)
{
    if (!m_audioDec) {
        FLUMEN_LOG(logError, "[%p], invalid audio dec \n", static_cast<void*>(this));
        return;
    }
    // These two forms ask for the full codec list; any other value of m_decDescribe describes just
    // the current talk config.
    if (m_decDescribe == IStreamSink::decEncFirstInAll || m_decDescribe == IStreamSink::decEncLastInAll) {
        Json::Value configs;
        m_audioDec->getDecoderConfigs(configs);
        if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
            FLUMEN_LOG(logConsole, "[%p], allconfig:%s \n", static_cast<void*>(this),
                       redactForLog(Json::writeString(Json::StreamWriterBuilder(), configs)).c_str());
        if (!configs.empty())
            initSdpDec(configs, sdp, m_decDescribe);
        return;
    }
    Json::Value reserved, talk;
    // Only the second value is used; an empty one leaves the SDP untouched.
    m_audioDec->getTalkConfig(reserved, talk);
    if (!talk.empty())
        initSdpTalkConfig(talk, sdp);
}

} // namespace Ostrel::Flumen
