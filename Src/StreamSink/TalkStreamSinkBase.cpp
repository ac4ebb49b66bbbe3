/*
 * Chooses and prepares the talk sink for a content URL, and holds the frame decryption that the
 * local and remote sinks share. create() reads the URL's options, builds one of the two sinks and
 * gives it the decryption modifier, if there is one. Later the sinks' put() calls prepareFrame(),
 * which decrypts through that modifier and reports decoding errors to the event handler.
 */
#include "StreamSink/TalkStreamSinkBase.h"

#include "Corsa/TransformatParameter.h"
#include "FlumenLog.h"
#include "Rtsp/RtspUrlParser.h"
#include "StreamSink/LocalTalkStreamSink.h"
#include "StreamSink/RemoteTalkStreamSink.h"
#include "Tessel/StrParser.h"
#include "Util/LogRedact.h"

#include <cstdlib>
#include <cstring>

namespace Ostrel::Flumen {

IStreamSink* COnvifTalkStreamSinkBase::create(const char* content)
{
    if (!content)
        return nullptr;
    StreamModifierPtr modifier;
    std::string encrypt;
    // Other values, or no encrypt option, leave the modifier null, and frames then pass through
    // unchanged.
    if (getValueFromUrl(content, "encrypt", encrypt) &&
        (encrypt == "1" || encrypt == "2" || encrypt == "3" || encrypt == "4")) {
        CStreamModifierHelper::instance().getDecodeInfo(content, modifier);
        // An encrypted talk without a modifier is refused here, as its frames could not be decoded
        // later.
        if (!modifier) {
            FLUMEN_LOG(logError, "get modifier failed!\n");
            return nullptr;
        }
    }
    std::string level;
    COnvifTalkStreamSinkBase* sink = nullptr;
    // A level of 2 or more selects the remote sink. A missing level, 1, or text that atoi reads as
    // 0 selects the local one.
    if (getValueFromUrl(content, "level", level) && std::atoi(level.c_str()) > 1)
        sink = CRemoteOnvifTalkStreamSink::create(content);
    else
        sink = CLocalOnvifTalkStreamSink::create(content);
    if (!sink) {
        FLUMEN_LOG(logError, "create CLocalOnvifTalkStreamSink failed!\n");
        return nullptr;
    }
    sink->setModifier(modifier);
    FLUMEN_LOG(logInfo, "COnvifTalkStreamSinkBase::create, modifier: %p, content:%s\n",
               static_cast<void*>(modifier.get()), redactUrlForLog(content).c_str());
    return sink;
}

// An option that is present but empty counts as not found.
bool COnvifTalkStreamSinkBase::getValueFromUrl(const char* content, const char* key, std::string& value)
{
    if (!content || !key) {
        FLUMEN_LOG(logError, "input error!\n");
        return false;
    }
    CRtspUrlParser parser;
    Tessel::CStrParser scanner(content);
    return parser.getExpandInfo(scanner, key, value) == 0 && !value.empty();
}

COnvifTalkStreamSinkBase::~COnvifTalkStreamSinkBase()
{
    FLUMEN_LOG(logInfo, "[%p], destory COnvifTalkStreamSinkBase \n", static_cast<void*>(this));
}

void COnvifTalkStreamSinkBase::setOption(int option, const void* value, unsigned int length)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], invalid args \n", static_cast<void*>(this));
        return;
    }
    if (option != optDecDescribe) {
        FLUMEN_LOG(logError, "[%p], setOption failed, unimplement opt:%d.\n", static_cast<void*>(this), option);
        return;
    }
    // The record is read only when it is as long as the option's value.
    if (length < sizeof(uint32_t)) {
        FLUMEN_LOG(logError, "[%p], setOption opt:%d, length %u too short.\n", static_cast<void*>(this), option,
                   length);
        return;
    }
    uint32_t form = 0;
    // Copied bytewise because the caller's pointer need not be aligned for a uint32_t.
    std::memcpy(&form, value, sizeof(form));
    m_decDescribe = form;
}

// Requires a modifier, which prepareFrame() checks before calling.
bool COnvifTalkStreamSinkBase::decryptFrame(int mediaIndex, Corsa::CMediaFrame& in, Corsa::CMediaFrame& out,
                                            std::string& error)
{
    // The key is checked on the first frame only, and the verdict holds for the rest of the sink's
    // life.
    if (!m_keyChecked) {
        if (m_modifier->checkKey(mediaIndex, in) < 0) {
            m_keyError = true;
            FLUMEN_LOG(logError, "[%p], checkKey failed, m_key_error:%d\n", static_cast<void*>(this), 1);
        }
        m_keyChecked = true;
    }
    if (m_keyError) {
        FLUMEN_LOG(logDebug, "[%p], encrypt key mismatch, drop the frame\n", static_cast<void*>(this));
        // The output is emptied so that the undecoded frame is not played. The error text stays
        // empty too, so prepareFrame() raises no event for these drops.
        out = Corsa::CMediaFrame();
        return false;
    }
    const bool ok = m_modifier->decode(mediaIndex, in, out);
    if (!ok)
        m_modifier->getError(true, error);
    return ok;
}

Corsa::CMediaFrame COnvifTalkStreamSinkBase::prepareFrame(int mediaIndex, Corsa::CMediaFrame& frame,
                                                          const Corsa::SourceEventProc& proc)
{
    Corsa::CMediaFrame out = frame;
    if (!m_modifier)
        return out;
    std::string error;
    if (!decryptFrame(mediaIndex, frame, out, error) && !error.empty() && !proc.empty()) {
        Corsa::TransformatParameter record;
        // The record lives on the stack, so the handler may use the pointer only during the call.
        record.setText(error);
        proc(27, &record);
    }
    return out;
}

} // namespace Ostrel::Flumen
