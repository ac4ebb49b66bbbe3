// The stream decryption a host chooses through the client's options: one
// stream modifier per session, created and initialised here, used by
// frameProc for every received frame.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Utils/Base64.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

struct ModifierOption {
    int option;
    const char* classId;
    const char* text; // null: the session's URL content
    int recordLength;
    int32_t decryptState; // StreamDecryptState once initialised
};

constexpr ModifierOption modifierOptions[] = {
    {clientConfigOXEncrypt3, "Local.OXEncrypt3", "encrypt=3", 340, StreamDecryptState::oxEncrypt3},
    {clientConfigOXEncrypt4, "Local.OXEncrypt4", "encrypt=4", 80, StreamDecryptState::oxEncrypt4},
    {clientConfigZLVEncrypt, "Local.ZLVEncrypt", "encrypt=2", 312, StreamDecryptState::zlvEncrypt},
    {clientConfigPVEncrypt5, "Local.Encrypt5", nullptr, 324, StreamDecryptState::pvEncrypt5},
};

// A NUL-terminated Base64 text of at most `room` characters.
std::string fieldText(const uint8_t* field, size_t room)
{
    return std::string(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), room));
}

} // namespace

int CRtspClientSessionImpl::initStreamModifier(int option, const void* record, int length)
{
    void* self = static_cast<void*>(this);
    if (option == clientConfigGMDecrypt) {
        if (m_vk_exchange)
            return 0;
        if (!createVkExchange("", 0)) {
            FLUMEN_LOG(logError, "[%p], createComponentObject<Local.GMVKEK> failed \n", self);
            return -1;
        }
        return 0;
    }
    const ModifierOption* chosen = nullptr;
    for (const auto& o : modifierOptions)
        if (o.option == option)
            chosen = &o;
    if (!chosen || m_stream_modifier)
        return 0;
    if (!record || length < chosen->recordLength) {
        FLUMEN_LOG(logError, "[%p], ComponentObject<%s> init failed \n", self, chosen->classId);
        return -1;
    }
    if (option == clientConfigOXEncrypt4)
        m_decrypt_enabled = false;
    std::string text = chosen->text ? chosen->text : m_url_content;
    auto modifier = Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID(chosen->classId), text);
    if (!modifier) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<%s> failed \n", self, chosen->classId);
        return -1;
    }
    m_stream_modifier = modifier;
    const uint8_t* bytes = static_cast<const uint8_t*>(record);
    if (option == clientConfigZLVEncrypt && bytes[276] == 0)
        m_key_checked = true;
    if (option == clientConfigPVEncrypt5) {
        m_key_checked = true;
        uint8_t key[324] = {};
        std::string first = fieldText(bytes, 64), second = fieldText(bytes + 64, 256);
        int firstLen = Utils::base64DecodeLenEx2(first.c_str(), static_cast<int>(first.size()));
        int secondLen = Utils::base64DecodeLenEx2(second.c_str(), static_cast<int>(second.size()));
        if (firstLen < 0 || firstLen > 64 || secondLen < 0 || secondLen > 256) {
            FLUMEN_LOG(logError, "[%p], base64Decode Len is larger than set. \n", self);
            return -1;
        }
        Utils::base64DecodeEx2(key, 64, first.c_str(), static_cast<int>(first.size()));
        Utils::base64DecodeEx2(key + 64, 256, second.c_str(), static_cast<int>(second.size()));
        bool ok = m_stream_modifier->init(key, sizeof key);
        memset(key, 0, sizeof key);
        if (!ok) {
            FLUMEN_LOG(logError, "[%p], ComponentObject<%s> init failed \n", self, chosen->classId);
            return -1;
        }
        if (m_stream_verify)
            m_stream_verify->decryptState = chosen->decryptState;
        return 0;
    }
    if (!m_stream_modifier->init(const_cast<void*>(record), length)) {
        FLUMEN_LOG(logError, "[%p], ComponentObject<%s> init failed \n", self, chosen->classId);
        return -1;
    }
    if (m_stream_verify)
        m_stream_verify->decryptState = chosen->decryptState;
    return 0;
}

int CRtspClientSessionImpl::getStreamVerifyInfo(StreamVerifyInfo* info)
{
    void* self = static_cast<void*>(this);
    if (!info) {
        FLUMEN_LOG(logError, "[%p], param invalid \n", self);
        return -1;
    }
    if (!m_stream_verify) {
        FLUMEN_LOG(logError, "[%p], get stream verify info failed, invalid streamverify.\n", self);
        return -1;
    }
    if (m_stream_modifier) {
        bool encrypted = true;
        m_stream_modifier->getEncryptFlag(encrypted);
        if (!encrypted)
            m_stream_verify->decryptState = StreamDecryptState::none;
    }
    info->verifyWord = m_stream_verify->verifyWord;
    info->packetType = packet_type;
    info->decryptState = m_stream_verify->decryptState;
    info->socketType = m_stream_verify->socketType;
    return 0;
}

} // namespace Ostrel::Flumen
