// The video-key exchange a description may ask for ("vkencryptalg:"): the
// client sends its public key in a GET_PARAMETER, the answer's "EncKey:"
// block unlocks the stream's keys, and only then is the session ready.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Encrypt/KeyExchange/GMVkExchange.h"

#include "FlumenLog.h"

#include "Component/Component.h"
#include "Utils/Base64.h"

#include <cstring>
#include <strings.h>

namespace Ostrel::Flumen {

namespace {

// What the exchange is created with: the session URL, nine numbers, 64 bytes.
struct VkExchangeConfig {
    char text[1024] = {};
    int32_t values[9] = {};
    uint8_t extra[64] = {};
};

const char* findNoCase(const std::string& text, const char* needle)
{
    size_t n = strlen(needle);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.c_str() + i, needle, n) == 0)
            return text.c_str() + i;
    return nullptr;
}

} // namespace

bool CRtspClientSessionImpl::sdpWantsVideoKey(const std::string& sdpText) const
{
    return findNoCase(sdpText, "vkencryptalg:") != nullptr;
}

bool CRtspClientSessionImpl::createVkExchange(const std::string& text, int mode)
{
    if (m_vk_exchange)
        return true;
    VkExchangeConfig config;
    strncpy(config.text, text.c_str(), sizeof config.text - 1);
    config.values[0] = mode;
    m_vk_exchange = Component::createComponentObject<SecurityUnit::IVkExchange>(
        nullptr, Component::ClassID("Local.GMVKEK"), static_cast<const void*>(&config));
    return static_cast<bool>(m_vk_exchange);
}

int CRtspClientSessionImpl::startVideoKeyExchange(const std::string& sdpText)
{
    void* self = static_cast<void*>(this);
    if (!createVkExchange(m_url, 1)) {
        FLUMEN_LOG(logError, "[%p], createComponentObject<IVkExchange>  failed \n", self);
        failureReport("[createComponentObject<IVkExchange> failed]", RtspClientError::general, rtspCodeSendFailed);
        return -1;
    }
    const char* at = findNoCase(sdpText, "vkencryptalg:") + 13;
    const char* end = strstr(at, "\r\n");
    std::string algorithm(at, end ? static_cast<size_t>(end - at) : strlen(at));
    if (algorithm.size() > 511)
        algorithm.resize(511);
    char record[136] = {};
    memcpy(record, algorithm.data(), algorithm.size() < sizeof record - 1 ? algorithm.size() : sizeof record - 1);
    m_vk_exchange->setConfig(SecurityUnit::IVkExchange::configAlgorithms, record, sizeof record);
    SecurityUnit::VkKeyInfo key{};
    if (!m_vk_exchange->getPublicKeyInfo(key) || key.length <= 0) {
        FLUMEN_LOG(logError, "[%p], getPublicKeyInfo failed\n", self);
        failureReport("[getPublicKeyInfo failed]", RtspClientError::general, rtspCodeSendFailed);
        return -1;
    }
    size_t keyLength = static_cast<size_t>(key.length) < 1023 ? static_cast<size_t>(key.length) : 1023;
    std::string body = "PublicKey:" + std::string(reinterpret_cast<const char*>(key.data),
                                                  strnlen(reinterpret_cast<const char*>(key.data), keyLength));
    {
        Fundus::CGuard guard(m_param_mutex);
        RtspInfo::Parameter& parameter = m_rtsp_proto_Info.rtsp_info->parameter.get();
        parameter.contentType = "text/parameters";
        parameter.body = body;
    }
    m_ready_after_describe = false;
    send_request(rtspGetParameter);
    return 0;
}

int CRtspClientSessionImpl::decodeServerKey(const std::string& value, SecurityUnit::VkKeyInfo& key)
{
    int decoded = Utils::base64DecodeLenEx2(value.c_str(), static_cast<int>(value.size()));
    if (decoded < 0 || decoded >= static_cast<int>(sizeof key.data)) {
        FLUMEN_LOG(logError, "[%p], invalid decodelen:%lu\n", static_cast<void*>(this),
                   static_cast<unsigned long>(decoded < 0 ? 0 : decoded));
        return -1;
    }
    memset(&key, 0, sizeof key);
    int n = Utils::base64DecodeEx2(key.data, static_cast<int>(sizeof key.data) - 1, value.c_str(),
                                   static_cast<int>(value.size()));
    if (n < 0) {
        FLUMEN_LOG(logError, "[%p], invalid decodelen:%lu\n", static_cast<void*>(this), 0ul);
        return -1;
    }
    key.length = n;
    return 0;
}

int CRtspClientSessionImpl::deal_video_key_answer(const std::string& body)
{
    void* self = static_cast<void*>(this);
    size_t at = body.find("EncKey:");
    if (at == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], deal get_parameter failed: no EncKey keyword\n", self);
        failureReport("[deal get_parameter failed]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    std::string value = body.substr(at + 7);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
        value.pop_back();
    SecurityUnit::VkKeyInfo key;
    if (decodeServerKey(value, key) < 0) {
        failureReport("[invalid decodelen]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    bool accepted = !m_vk_exchange || m_vk_exchange->setEncKeyInfo(key);
    memset(&key, 0, sizeof key);
    if (!accepted) {
        FLUMEN_LOG(logError, "[%p], setEncKeyInfo  failed \n", self);
        failureReport("[setEncKeyInfo failed]", RtspClientError::general, rtspCodeSendFailed);
        return 0;
    }
    FLUMEN_LOG(logDebug, "[%p], Get EncKeyInfo successfully \n", self);
    notifyOwner(MSG_RTSP_READY, 0, 0);
    return 0;
}

bool CRtspClientSessionImpl::decodeVideoKeyFrame(const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    auto* exchange = dynamic_cast<CGMVkExchange*>(m_vk_exchange.get());
    if (!exchange)
        return false;
    return exchange->decode(in, out);
}

} // namespace Ostrel::Flumen
