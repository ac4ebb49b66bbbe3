/*
 * Moves incoming frames to the host's sink component, decrypting them on the way when there is a
 * modifier and the host has not declined. create fetches the modifier that a live source
 * registered under the source id. init must come next, because it settles whether to decrypt and
 * stores the event proc that enableOneMediaEx passes to the host's start. put then checks the key
 * once and decrypts frame by frame. Two flags record which talk tracks are on and decide when the
 * host sink is stopped.
 */
#include "Http/HttpOx/StreamSink/HttpStreamSinkBase.h"

#include "Component/Component.h"
#include "Corsa/DebugPoint.h"
#include "Corsa/Events.h"
#include "FlumenLog.h"
#include "Http/HttpOx/StreamSource/HttpSourceCommon.h"
#include "Rtsp/RtspUrlParser.h"
#include "Tessel/StrParser.h"

#include <new>

namespace Ostrel::Flumen {

IStreamSink* CHttpStreamSinkBase::create(const char* sourceId)
{
    auto* sink = new (std::nothrow) CHttpStreamSinkBase(sourceId);
    if (sink == nullptr) {
        FLUMEN_LOG(logError, "create CHttpStreamSinkBase failed, sourceid:%s \n", sourceId != nullptr ? sourceId : "");
        return nullptr;
    }
    std::string value;
    // Only the encrypt values 2, 3 and 4 demand a modifier: encrypt=2 fails without one, while
    // encrypt=1 or no encrypt value gives a sink that passes frames on as they came.
    if (sourceId != nullptr && getValueFromUrl(sourceId, "encrypt", value) &&
        (value == "2" || value == "3" || value == "4")) {
        CStreamModifierHelper::instance().getDecodeInfo(sourceId, sink->m_modifier);
        if (!sink->m_modifier) {
            FLUMEN_LOG(logError, "get modifier failed!\n");
            // The destructor is private, so even a sink that was not handed out ends through
            // destroy.
            sink->destroy();
            return nullptr;
        }
    }
    FLUMEN_LOG(logInfo, "CHttpStreamSinkBase::create, modifier: %p, sourceid:%s\n",
               static_cast<void*>(sink->m_modifier.get()), sourceId != nullptr ? sourceId : "");
    return sink;
}

CHttpStreamSinkBase::CHttpStreamSinkBase(const char* sourceId)
{
    // The component may be missing, which a constructor cannot return. create still gives out the
    // sink, and init then answers -1.
    m_sinkPtr = Component::getComponent<IHttpStreamSink>(Component::ClassID::local, Component::ServerInfo::none,
                                                         std::string(sourceId != nullptr ? sourceId : ""));
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], create IHttpStreamSink error!\n", static_cast<void*>(this));
    }
}

CHttpStreamSinkBase::~CHttpStreamSinkBase()
{
    FLUMEN_LOG(logInfo, "[%p], destory CHttpStreamSinkBase \n", static_cast<void*>(this));
}

// Gives false both for a null url and when getExpandInfo answers anything but 0, so value counts
// only after true.
bool CHttpStreamSinkBase::getValueFromUrl(const char* url, const char* key, std::string& value)
{
    if (url == nullptr) {
        FLUMEN_LOG(logError, "input error!\n");
        return false;
    }
    CRtspUrlParser parser;
    Tessel::CStrParser scanner(url);
    return parser.getExpandInfo(scanner, key, value) == 0;
}

// Decryption needs both a modifier and a host sink. With both, the answer is yes unless the host's
// config holds a boolean needDecrypt, which then decides. A needDecrypt of another type, such as
// the number 0, is ignored and the answer stays true.
bool CHttpStreamSinkBase::encrypted()
{
    if (!m_modifier || m_sinkPtr.empty()) {
        FLUMEN_LOG(logDebug, "[%p], modifier:%p, m_sinkPtr:%p \n", static_cast<void*>(this),
                   static_cast<void*>(m_modifier.get()), static_cast<void*>(m_sinkPtr.get()));
        return false;
    }
    Json::Value config;
    if (m_sinkPtr->getConfig(config) >= 0 && config.isObject() && config.isMember("needDecrypt") &&
        config["needDecrypt"].isBool()) {
        return config["needDecrypt"].asBool();
    }
    return true;
}

int CHttpStreamSinkBase::init(Corsa::SourceEventProc proc)
{
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], IHttpStreamSink failed!\n", static_cast<void*>(this));
        return -1;
    }
    // Read once here, so a later change of the host's config has no effect until init is called
    // again.
    m_needDecrypt = encrypted();
    m_eventProc = proc;
    FLUMEN_LOG(logInfo, "[%p], CHttpStreamSinkBase init success, needDecrypt:%d \n", static_cast<void*>(this),
               m_needDecrypt ? 1 : 0);
    return 0;
}

// Returns true with the plain frame in out. After a failed decode the event proc is told only when
// getError returns true; otherwise the false result is the only sign.
bool CHttpStreamSinkBase::decryptFrame(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (!m_modifier) {
        return false;
    }
    if (m_modifier->decode(mediaIndex, in, out)) {
        return true;
    }
    std::string text;
    if (m_modifier->getError(true, text)) {
        if (m_eventProc.empty()) {
            FLUMEN_LOG(logError, "[%p], CHttpStreamSinkBase eventProc invalid \n", static_cast<void*>(this));
        } else {
            const Corsa::TransformatParameter record = httpOxEvent(0, text);
            m_eventProc(Corsa::streamEventDecryptFailed, &record);
        }
    }
    return false;
}

// A frame must be valid, pass the key check and decrypt to a valid frame before the host sink gets
// it. Where one of these fails the answer is -1 and the frame is dropped.
int CHttpStreamSinkBase::put(int mediaIndex, Corsa::CMediaFrame& frame)
{
    if (!frame.valid()) {
        FLUMEN_LOG(logError, "[%p], frame not valid!\n", static_cast<void*>(this));
        return -1;
    }
    Corsa::CMediaFrame output = frame;
    if (m_needDecrypt && m_modifier) {
        // The key is tested on the first frame to get here, and the result sticks: after a failed
        // check m_key_error stays true and each later frame is dropped without a decode attempt.
        if (!m_keyChecked) {
            if (m_modifier->checkKey(mediaIndex, output) < 0) {
                m_key_error = true;
                FLUMEN_LOG(logError, "[%p], checkKey failed, m_key_error:%d\n", static_cast<void*>(this), 1);
            }
            m_keyChecked = true;
        }
        if (m_key_error) {
            FLUMEN_LOG(logDebug, "[%p], encrypt key mismatch, drop the frame\n", static_cast<void*>(this));
            return -1;
        }
        Corsa::CMediaFrame plain;
        if (!decryptFrame(mediaIndex, frame, plain)) {
            // An undecrypted frame must not reach the host as if it were media.
            FLUMEN_LOG(logError, "[%p], decrypt failed, drop the frame\n", static_cast<void*>(this));
            return -1;
        }
        output = plain;
    }
    // Also catches a decode that reported success but left no usable frame.
    if (!output.valid()) {
        FLUMEN_LOG(logError, "[%p], put frame failed, m_sinkPtr:%p, outFrame:%d \n", static_cast<void*>(this),
                   static_cast<void*>(m_sinkPtr.get()), 0);
        return -1;
    }
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], IHttpStreamSink get failed, m_sinkPtr:%p\n", static_cast<void*>(this),
                   static_cast<void*>(m_sinkPtr.get()));
        return -1;
    }
    if (Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__)) {
        FLUMEN_LOG(logConsole, "[%p], mediaIndex:%d, frame type:%#x, size:%u, pts:%llu, seq:%d\n",
                   static_cast<void*>(this), mediaIndex, static_cast<unsigned>(output.getType()),
                   static_cast<unsigned>(output.size()), static_cast<unsigned long long>(output.getPts(0)),
                   output.getSequence());
    }
    return m_sinkPtr->put(mediaIndex, output);
}

int CHttpStreamSinkBase::enableOneMedia(int mediaIndex) { return enableOneMediaEx(mediaIndex, true); }

int CHttpStreamSinkBase::disableOneMedia(int mediaIndex)
{
    std::string reason;
    return disableOneMediaEx(mediaIndex, reason, true);
}

// Only the two talk tracks are announced to the host; other indexes just reach start. With end
// false the start is put off, so talkAudio with false and then talkVideo with true gives two
// enables and one start.
int CHttpStreamSinkBase::enableOneMediaEx(int mediaIndex, bool end)
{
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], IHttpStreamSink get failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (mediaIndex == talkAudio) m_backAudio = true;
    if (mediaIndex == talkVideo) m_backVideo = true;
    if (mediaIndex == talkAudio || mediaIndex == talkVideo) {
        m_sinkPtr->enableOneMedia(mediaIndex);
    }
    if (end && m_sinkPtr->start(m_eventProc) != 0) {
        FLUMEN_LOG(logError, "[%p], IHttpStreamSink start failed!\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo,
               "[%p], CHttpStreamSinkBase enable mediaIndex:%d success, end:%d, backAudio:%d, backVideo:%d!\n",
               static_cast<void*>(this), mediaIndex, end ? 1 : 0, m_backAudio ? 1 : 0, m_backVideo ? 1 : 0);
    return 0;
}

// The last argument is ignored; the flags decide. With both tracks on, disabling audio leaves
// m_backVideo true and the host running, and disabling video then clears the last flag and stops
// the host.
int CHttpStreamSinkBase::disableOneMediaEx(int mediaIndex, std::string& reason, bool)
{
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], IHttpStreamSink get failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (mediaIndex == talkAudio) m_backAudio = false;
    if (mediaIndex == talkVideo) m_backVideo = false;
    if (mediaIndex == talkAudio || mediaIndex == talkVideo) {
        m_sinkPtr->disableOneMedia(mediaIndex, reason);
    }
    if (!m_backAudio && !m_backVideo && m_sinkPtr->stop() != 0) {
        FLUMEN_LOG(logError, "[%p], stop IHttpStreamSink failed!\n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], CHttpStreamSinkBase disable mediaIndex:%d success, backAudio:%d, backVideo:%d!\n",
               static_cast<void*>(this), mediaIndex, m_backAudio ? 1 : 0, m_backVideo ? 1 : 0);
    return 0;
}

// Turns off just the tracks still on, and the last of them stops the host sink. With both flags
// false it does nothing, so destroy can call it after an earlier stop.
int CHttpStreamSinkBase::stop()
{
    if (!m_sinkPtr.empty()) {
        if (m_backAudio) disableOneMedia(talkAudio);
        if (m_backVideo) disableOneMedia(talkVideo);
    }
    return 0;
}

void CHttpStreamSinkBase::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], HttpStreamSink destroy success!\n", static_cast<void*>(this));
    // Must come before the delete, because the destructor itself stops nothing.
    stop();
    delete this;
}

void CHttpStreamSinkBase::setOption(int option, const void* value, unsigned int length)
{
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "[%p], m_streamSourcePtr is NULL !\n", static_cast<void*>(this));
        return;
    }
    // Translates this interface's option number into the host interface's own; other options are
    // dropped without a message.
    if (option == optTalkType) {
        m_sinkPtr->setOption(IHttpStreamSink::optTalkType, value, length);
    }
}

// Without a host sink code is not written, so callers must look at the result first.
int CHttpStreamSinkBase::getErrorCode(int& code)
{
    if (m_sinkPtr.empty()) {
        FLUMEN_LOG(logError, "sinkPtr:%p invalid \n", static_cast<void*>(nullptr));
        return -1;
    }
    return m_sinkPtr->getErrorCode(code);
}

} // namespace Ostrel::Flumen
