// Stream modifiers (frame decryption and encryption) and request encryption of the engine.
//
// Encryption that was asked for and cannot be set up marks the engine broken
// (m_encryptBroken): from then on nothing of this session goes out in the
// clear, neither its requests nor its frames.
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "FlumenLog.h"

#include "Component/Component.h"

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

// Byte of the ZLV record that asks for the key check of received frames.
constexpr size_t zlvKeyCheckByte = 276;

// The stream-encryption type the stream-verify record reports per class.
int32_t verifyTypeOf(const std::string& classId)
{
    if (classId == streamModifierZlv)
        return StreamDecryptState::zlvEncrypt;
    if (classId == streamModifierOx3)
        return StreamDecryptState::oxEncrypt3;
    return StreamDecryptState::oxEncrypt4;
}

// The class as its creation and init failures name it.
const char* logNameOf(const std::string& classId)
{
    if (classId == streamModifierZlv)
        return "Local.ZLVEncrypt";
    if (classId == streamModifierOx3)
        return "Local.PVEncrypt3";
    return "Local.PVEncrypt4";
}

} // namespace

int CHttpClientSessionImpl::initStreamModifier(const char* classId, const char* text, const void* record, int len)
{
    void* self = static_cast<void*>(this);
    const std::string id = classId ? classId : "";
    if (id != streamModifierZlv && id != streamModifierOx3 && id != streamModifierOx4)
        return 0;
    // One modifier per session; a second key keeps the first.
    if (m_streamModifier)
        return 0;
    if (id == streamModifierOx4)
        m_decryptRecv = false;
    m_streamModifier = Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID(id.c_str()),
                                                                         std::string(text ? text : ""));
    if (!m_streamModifier) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<%s> failed \n", self, logNameOf(id));
        m_encryptBroken = true;
        return -1;
    }
    if (id == streamModifierZlv && len > static_cast<int>(zlvKeyCheckByte) &&
        static_cast<const uint8_t*>(record)[zlvKeyCheckByte] == 0)
        m_keyChecked = true;
    if (!m_streamModifier->init(const_cast<void*>(record), len)) {
        FLUMEN_LOG(logError, "[%p], ComponentObject<%s> init failed \n", self, logNameOf(id));
        m_encryptBroken = true;
        return -1;
    }
    if (m_verify)
        m_verify->decryptState = verifyTypeOf(id);
    return 0;
}

int CHttpClientSessionImpl::initMsgModifier(const void* record, int len)
{
    void* self = static_cast<void*>(this);
    if (!record || len != httpClientMsgEncryptRecordSize) {
        FLUMEN_LOG(logError, "[%p], invalid config value:%p, len:%d\n", self, record, len);
        m_encryptBroken = true;
        return -1;
    }
    int32_t type = 0;
    memcpy(&type, record, sizeof type);
    if (type != MsgEncryptType::aes256Ofb) {
        FLUMEN_LOG(logWarn, "[%p], unsupport enctype:%d\n", self, type);
        m_encryptBroken = true;
        return -1;
    }
    // The first working record stays; a later one is not applied.
    if (m_msgModifier)
        return 0;
    Component::TComPtr<IMessageModifier> modifier =
        Component::createComponentObject<IMessageModifier>(nullptr, Component::ClassID(msgModifierClassId));
    if (!modifier) {
        FLUMEN_LOG(logError, "[%p], create Message Modifier failed \n", self);
        m_encryptBroken = true;
        return -1;
    }
    if (modifier->setEncryptConfig(record, len) < 0) {
        FLUMEN_LOG(logError, "[%p], message encrypt config refused\n", self);
        m_encryptBroken = true;
        return -1;
    }
    m_msgModifier = modifier;
    FLUMEN_LOG(logInfo, "[%p], set message encrypt:%d\n", self, type);
    return 0;
}

int CHttpClientSessionImpl::decryptFrame(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    void* self = static_cast<void*>(this);
    if (!m_keyChecked) {
        int r = m_streamModifier->checkKey(mediaIndex, in);
        if (r < 1)
            m_keyChecked = true;
        if (r < 0) {
            m_keyMismatch = true;
            FLUMEN_LOG(logWarn, "[%p], notify check key faild state messgae\n", self);
            notifyOwner(HttpClientNotice::failed, HttpClientError::keyMismatch);
            return -1;
        }
    }
    if (m_keyMismatch) {
        FLUMEN_LOG(logDebug, "[%p], encrypt key mismatch, drop the frame\n", self);
        return -1;
    }
    Corsa::CMediaFrame decoded;
    bool ok = m_streamModifier->decode(mediaIndex, in, decoded);
    if (!decoded.valid()) {
        FLUMEN_LOG(logError, "[%p], outframe invalid, ret:%d, drop the frame \n", self, ok ? 1 : 0);
        return -1;
    }
    out = decoded;
    return 0;
}

int CHttpClientSessionImpl::encryptFrame(int trackId, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    void* self = static_cast<void*>(this);
    Corsa::CMediaFrame encoded;
    bool ok = m_streamModifier->encode(trackId, in, encoded);
    if (!ok) {
        std::string text;
        if (m_streamModifier->getError(false, text))
            notifyOwner(HttpClientNotice::failed, HttpClientError::encryptFailed);
    }
    if (!ok || !encoded.valid()) {
        FLUMEN_LOG(logError, "[%p], outframe invalid, ret:%d, drop the frame \n", self, ok ? 1 : 0);
        return -1;
    }
    out = encoded;
    return 0;
}

} // namespace Ostrel::Flumen
