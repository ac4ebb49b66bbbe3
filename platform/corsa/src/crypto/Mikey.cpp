/*
 * Runs both sides of a MIKEY pre-shared-key exchange as base64 text and derives traffic keys from
 * it. An initiator sets pre-shared key, input key and senders and then creates a message; a
 * responder authenticates that text, takes over its key and senders, and can then create the
 * reply. Either path fixes the CSB ID and RAND, without which generateTEK fails. The binary format
 * is left to buildMikeyInit, parseMikeyInit and buildMikeyResponse.
 */
#include "Corsa/Crypto/Mikey.h"
#include "Corsa/Codec/Base64.h"
#include "Corsa/PrintLog.h"
#include "MikeyMessage.h"
#include "MikeyPrf.h"
#include "StreamCipher.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace Corsa {

using namespace CryptoDetail;

namespace {

// Wiping comes before clear(), which sets the size to 0 but leaves the bytes in memory.
void wipe(std::vector<uint8_t>& v)
{
    secureWipe(v.data(), v.size());
    v.clear();
}

// `len` is the buffer's capacity on entry and the text length without its terminating zero on
// success, so 40 characters need a `len` of at least 41. On failure both buffer and `len` stay as
// they were.
int writeText(const std::vector<uint8_t>& bytes, char* text, int& len)
{
    const std::string b64 = base64Encode(bytes);
    if (!text || len < 0 || b64.size() + 1 > size_t(len))
        return -1;
    std::memcpy(text, b64.c_str(), b64.size() + 1);
    len = int(b64.size());
    return 0;
}

}  // namespace

// The position of an entry in `senders` matters: generateTEK derives the CS ID from it.
struct CMikey::State {
    std::vector<uint8_t> psk;
    std::vector<MikeyCsEntry> senders;
    MikeyKeyData key;         // TGK, salt, key validity
    bool haveKey = false;
    bool haveExchange = false;  // CSB ID and RAND fixed by a created or authenticated message
    MikeyInitMessage exchange;  // the message in force (its key member stays empty)
    std::string error;

    ~State()
    {
        wipe(psk);
        wipe(key.key);
        wipe(key.salt);
    }
};

CMikey::CMikey() : m(std::make_unique<State>()) {}
CMikey::~CMikey() = default;

const std::string& CMikey::lastError() const
{
    return m->error;
}

// A length of 0 removes the pre-shared key. Messages are then built without encryption or MAC, and
// protected ones are refused.
int CMikey::setMikeyConfig(int type, const void* data, int len)
{
    if (type < kPskType || type > kLastPskType || len < 0 || len > kMaxPskSize || (len > 0 && !data))
        return -1;
    wipe(m->psk);
    if (len > 0)
        m->psk.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + len);
    return 0;
}

int CMikey::addSender(uint32_t ssrc, uint32_t roc)
{
    for (auto& s : m->senders) {
        if (s.ssrc == ssrc) {
            s.roc = roc;
            return 0;
        }
    }
    // The message counts its senders in one byte, hence 255. New entries go at the end, so the CS
    // IDs of earlier ones do not change.
    if (m->senders.size() >= 255)
        return -1;
    m->senders.push_back({0, ssrc, roc});
    return 0;
}

int CMikey::getSender(uint32_t ssrc, uint32_t& roc) const
{
    for (const auto& s : m->senders) {
        if (s.ssrc == ssrc) {
            roc = s.roc;
            return 0;
        }
    }
    return -1;
}

int CMikey::setSrtpInputKey(const void* key, int len)
{
    if (!key || len <= 0 || len > kMaxKeySize)
        return -1;
    const auto* p = static_cast<const uint8_t*>(key);
    // 30 bytes split into a 16-byte key and 14-byte salt, 46 into 32 and 14; another length is
    // taken whole as a key without salt.
    const size_t keyPart = (len == 30) ? 16 : (len == 46) ? 32 : size_t(len);
    // The old key is wiped first because assign() may move to new storage and free the old bytes
    // as they are.
    wipe(m->key.key);
    wipe(m->key.salt);
    m->key.key.assign(p, p + keyPart);
    m->key.salt.assign(p + keyPart, p + len);
    m->key.type = m->key.salt.empty() ? MikeyKeyDataType::tgk : MikeyKeyDataType::tgkSalt;
    m->key.kvType = MikeyKeyValidity::null;
    m->key.kv.clear();
    m->haveKey = true;
    return 0;
}

int CMikey::getSrtpInputKey(void* key, int& len) const
{
    // `len` is capacity on entry and bytes written on success: the key, directly followed by the
    // salt.
    const size_t total = m->key.key.size() + m->key.salt.size();
    if (!m->haveKey || !key || len < 0 || total > size_t(len))
        return -1;
    auto* out = static_cast<uint8_t*>(key);
    std::copy(m->key.key.begin(), m->key.key.end(), out);
    std::copy(m->key.salt.begin(), m->key.salt.end(), out + m->key.key.size());
    len = int(total);
    return 0;
}

int CMikey::getKvDataInfo(void* data, int& len) const
{
    // A null `data` is accepted when there is no key validity data to copy; `len` then becomes 0.
    if (!m->haveKey || len < 0 || m->key.kv.size() > size_t(len) || (!data && !m->key.kv.empty()))
        return -1;
    if (!m->key.kv.empty())
        std::memcpy(data, m->key.kv.data(), m->key.kv.size());
    len = int(m->key.kv.size());
    return 0;
}

int CMikey::initiatorCreateMessage(char* text, int& len)
{
    // Without a key, 30 random bytes become a 16-byte key and 14-byte salt. They stay set even
    // when a later step fails, so the next call uses the same key.
    if (!m->haveKey) {
        uint8_t fresh[30];
        if (!secureRandom(fresh, sizeof(fresh)))
            return -1;
        setSrtpInputKey(fresh, sizeof(fresh));
        secureWipe(fresh, sizeof(fresh));
    }
    MikeyInitMessage msg;
    msg.rand.resize(16);
    if (!secureRandom(&msg.csbId, sizeof(msg.csbId)) || !secureRandom(msg.rand.data(), msg.rand.size()))
        return -1;
    msg.cs = m->senders;
    msg.timestamp = mikeyNtpNow();
    msg.hasPolicy = true;
    msg.policy = mikeySrtpPolicy();
    msg.key = m->key;
    std::vector<uint8_t> bytes;
    const bool built = buildMikeyInit(msg, m->psk, bytes);
    // The copies are wiped whether or not building worked, and before `msg` is kept as the
    // exchange, which must not hold key or salt.
    wipe(msg.key.key);
    wipe(msg.key.salt);
    if (!built || writeText(bytes, text, len) != 0)
        return -1;
    if (m->psk.empty())
        CORSA_LOG(logWarn, "[%p], MIKEY message without pre-shared key: the key travels unprotected\n", this);
    m->exchange = std::move(msg);
    m->haveExchange = true;
    return 0;
}

// Parsing and size checks work on a local message. Key, senders and exchange are replaced only
// after these pass, so a refused message changes nothing but the error text.
bool CMikey::responderAuthenticate(const char* text, int len)
{
    m->error.clear();
    if (!text || len <= 0 || len > kMaxMessageText) {
        m->error = "no message or message too long";
        return false;
    }
    std::string_view view(text, size_t(len));
    // The caller's length may include a terminating zero or a line end, which are not base64.
    while (!view.empty() && (view.back() == '\0' || view.back() == ' ' || view.back() == '\r' || view.back() == '\n'))
        view.remove_suffix(1);
    while (!view.empty() && view.front() == ' ')
        view.remove_prefix(1);
    // The attribute value itself ("mikey <base64>") is taken as well.
    if (view.starts_with("mikey "))
        view.remove_prefix(6);
    std::vector<uint8_t> bytes;
    if (view.empty() || !base64Decode(view, bytes)) {
        m->error = "message is not base64";
        return false;
    }
    MikeyInitMessage msg;
    if (!parseMikeyInit(bytes, m->psk, msg, m->error))
        return false;
    // Key and salt have 16-bit lengths on the wire; this holds a received key to the same total
    // that setSrtpInputKey accepts.
    if (msg.key.key.size() + msg.key.salt.size() > size_t(kMaxKeySize) || msg.key.kv.size() > size_t(kMaxKvSize)) {
        m->error = "key or key validity data too long";
        wipe(msg.key.key);
        wipe(msg.key.salt);
        return false;
    }
    wipe(m->key.key);
    wipe(m->key.salt);
    m->key = std::move(msg.key);
    msg.key = MikeyKeyData{};
    m->haveKey = true;
    // The message's sender order is taken over because both sides must number the senders alike to
    // derive equal keys.
    m->senders = msg.cs;
    m->exchange = std::move(msg);
    m->haveExchange = true;
    return true;
}

int CMikey::responderCreateMessage(char* text, int& len)
{
    if (!m->haveExchange)
        return -1;
    std::vector<uint8_t> bytes;
    // The reply is built from the stored exchange, since its CSB ID, sender list, RAND and
    // initiator timestamp all go into it or its MAC.
    if (!buildMikeyResponse(m->exchange, m->psk, mikeyNtpNow(), bytes))
        return -1;
    return writeText(bytes, text, len);
}

int CMikey::generateTEK(uint32_t ssrc, unsigned char* key, int& len) const
{
    if (!m->haveKey || !m->haveExchange || !key || len < kTekSize)
        return -1;
    uint8_t csId = 0;
    // CS IDs count from 1 in list order, so the second sender has 2. An SSRC that is not listed
    // keeps 0 and still gets a key derived.
    for (size_t i = 0; i < m->senders.size(); ++i) {
        if (m->senders[i].ssrc == ssrc) {
            csId = uint8_t(i + 1);
            break;
        }
    }
    // The key depends on TGK, CS ID, CSB ID and RAND; the salt has no part in it.
    std::vector<uint8_t> tek =
        mikeyPrf(m->key.key, mikeyLabel(kMikeyTekConstant, csId, m->exchange.csbId, m->exchange.rand), kTekSize);
    std::memcpy(key, tek.data(), tek.size());
    wipe(tek);
    len = kTekSize;
    return 0;
}

}  // namespace Corsa
