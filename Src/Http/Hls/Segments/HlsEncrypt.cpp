/*
 * Encrypts TS segments with AES-128-CBC under keys that the host provides. forStore decides
 * whether a stream is encrypted, plain or refused. One of the getkeyinfo forms must then record
 * the key and IV of a segment in m_keys before encrypt is called with its index. The live form
 * keeps a single entry that moves from segment to segment, the playback form one entry per
 * segment. The class takes no lock of its own.
 */
#include "Http/Hls/Segments/HlsEncrypt.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace Ostrel::Flumen {

namespace {

// Serves as the IV length too, since AES works on blocks of 16 bytes.
constexpr size_t keyLength = 16;

std::string hexOf(const unsigned char* bytes, size_t n)
{
    std::string out;
    // Two digits and the terminating null. Small values keep their leading zero, 10 giving "0a",
    // so a 16-byte IV has 32 digits.
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        out += two;
    }
    return out;
}

} // namespace

CHlsEncrypt::CHlsEncrypt(const Component::TComPtr<IHlsKey>& key) : m_key(key)
{
    FLUMEN_LOG(logInfo, "[%p], create CHlsEncrypt\n", static_cast<void*>(this));
}

CHlsEncrypt::~CHlsEncrypt() { FLUMEN_LOG(logInfo, "[%p], destroy CHlsEncrypt\n", static_cast<void*>(this)); }

namespace {

// The host's key provider of url when it wants url encrypted, else empty.
Component::TComPtr<IHlsKey> providerWanting(const std::string& url)
{
    auto key = Component::createComponentObject<IHlsKey>(nullptr, Component::ClassID::local, url);
    // No provider and a provider that declines look the same to the caller: both mean a plain
    // stream.
    if (key && key->needEncrypt(url)) return key;
    return {};
}

} // namespace

bool CHlsEncrypt::wanted(const std::string& url) { return static_cast<bool>(providerWanting(url)); }

// The caller has to read both results: null with refused false means plain, null with refused true
// means the stream must not be served.
std::unique_ptr<CHlsEncrypt> CHlsEncrypt::forStore(const std::string& url, bool& refused)
{
    refused = false;
    Component::TComPtr<IHlsKey> key = providerWanting(url);
    if (!key) return nullptr;
    // Only the key's length is looked at: its text never reaches a log.
    std::string keyUri, text;
    key->getKey(0, keyUri, text);
    const bool usable = text.size() == keyLength && !keyUri.empty();
    // Wipes the key text but keeps its size, which the log line below still prints.
    std::fill(text.begin(), text.end(), '\0');
    if (!usable) {
        FLUMEN_LOG(logError,
                   "the host asks for AES-128 segments but gives no usable key (%u characters, not %u, or no key "
                   "URI): the stream %s is refused\n",
                   static_cast<unsigned>(text.size()), static_cast<unsigned>(keyLength), redactUrlForLog(url).c_str());
        refused = true;
        return nullptr;
    }
    auto encryptor = std::unique_ptr<CHlsEncrypt>(new (std::nothrow) CHlsEncrypt(key));
    // Lack of memory counts as a refusal; plain null would let the stream go out unencrypted.
    if (!encryptor) {
        FLUMEN_LOG(logError, "no AES-128 encryptor could be made: the stream %s is refused\n",
                   redactUrlForLog(url).c_str());
        refused = true;
    }
    return encryptor;
}

bool CHlsEncrypt::freshIv(KeyInfo& entry, std::string& ivHex)
{
    // Only a successful draw gives an IV: an old or zero IV is never reused.
    if (RAND_bytes(entry.iv, keyLength) != 1) {
        FLUMEN_LOG(logError, "[%p], rand iv failed\n", static_cast<void*>(this));
        entry.ivValid = false;
        return false;
    }
    entry.ivValid = true;
    ivHex += hexOf(entry.iv, keyLength);
    return true;
}

// True means that ivHex now holds a new IV. False covers an unchanged key as well as a failure,
// and keyUri may be filled in either case.
bool CHlsEncrypt::getkeyinfo(unsigned int n, std::string& keyUri, std::string& ivHex)
{
    if (!m_key) {
        FLUMEN_LOG(logError, "[%p], invalid key ptr \n", static_cast<void*>(this));
        return false;
    }
    std::string key;
    m_key->getKey(static_cast<int>(n), keyUri, key);
    if (key.size() != keyLength) {
        FLUMEN_LOG(logError, "[%p], the host's key is invalid (not %u characters)\n", static_cast<void*>(this),
                   static_cast<unsigned>(keyLength));
        return false;
    }
    bool changed = false;
    if (m_keys.empty()) {
        m_keys.emplace_back();
        changed = true;
    } else if (m_keys.size() == 1) {
        // The stored key has 16 characters followed by zeros, so comparing up to 20 also ends at
        // its terminator.
        changed = std::strncmp(m_keys[0].key, key.c_str(), sizeof m_keys[0].key) != 0;
    }
    // Another size means that the playback form filled the list; the two forms cannot share one
    // object unless it holds a single entry.
    if (m_keys.size() != 1) {
        FLUMEN_LOG(logError, "[%p], keyinfolist size:%u invalid \n", static_cast<void*>(this),
                   static_cast<unsigned>(m_keys.size()));
        return false;
    }
    KeyInfo& entry = m_keys[0];
    // Moved on even when the key stays, because encrypt demands an exact match. With one key for
    // segments 0 and 1, the first call draws an IV, and the second only sets the index to 1 and
    // returns false.
    entry.index = static_cast<int>(n);
    // A key whose IV could not be drawn is drawn again at the next segment.
    if (!changed && entry.ivValid) return false;
    std::memset(entry.key, 0, sizeof entry.key);
    std::memcpy(entry.key, key.data(), keyLength);
    return freshIv(entry, ivHex);
}

bool CHlsEncrypt::getkeyinfo(int count, std::list<KeyUriIv>& list)
{
    if (count < 1) return true;
    for (int i = 0; i < count; ++i) {
        std::string uri, key;
        m_key->getKey(i, uri, key);
        if (key.size() != keyLength) {
            FLUMEN_LOG(logError, "[%p], the host's key is invalid (not %u characters)\n", static_cast<void*>(this),
                       static_cast<unsigned>(keyLength));
            return false;
        }
        // Sized once, by the first key. A later call with a larger count fails at the first index
        // beyond that size.
        if (m_keys.empty()) m_keys.resize(static_cast<size_t>(count));
        if (static_cast<size_t>(i) >= m_keys.size()) {
            FLUMEN_LOG(logError, "[%p], i:%d >= size:%u \n", static_cast<void*>(this), i,
                       static_cast<unsigned>(m_keys.size()));
            return false;
        }
        KeyInfo& entry = m_keys[static_cast<size_t>(i)];
        std::string ivHex;
        // A segment with its predecessor's key shares its IV, and its ivHex stays empty. Keys A,
        // A, B thus list an IV, an empty string and a second IV.
        if (i > 0 && std::strncmp(m_keys[i - 1].key, key.c_str(), sizeof entry.key) == 0 && m_keys[i - 1].ivValid) {
            std::memcpy(entry.iv, m_keys[i - 1].iv, keyLength);
            entry.ivValid = true;
        } else if (!freshIv(entry, ivHex)) {
            return false;
        }
        entry.index = i;
        std::memset(entry.key, 0, sizeof entry.key);
        std::memcpy(entry.key, key.data(), keyLength);
        // Entries are added as the loop goes, so list may be partly filled when a later key fails.
        list.push_back({uri, ivHex});
    }
    return true;
}

bool CHlsEncrypt::encrypt(int index, TsSegment& segment)
{
    const size_t plain = static_cast<size_t>(segment.tsLen);
    // PKCS#7 adds 1 to 16 bytes, a whole block when the length already fits: 100 and 96 both
    // become 112.
    const size_t padded = (plain / 16 + 1) * 16;
    const KeyInfo* entry = nullptr;
    if (m_keys.size() == 1)
        entry = &m_keys[0];
    else if (index >= 0 && static_cast<size_t>(index) < m_keys.size())
        entry = &m_keys[static_cast<size_t>(index)];
    // For live segments this holds only if getkeyinfo was last called with this same number.
    if (!entry || entry->index != index || !entry->ivValid) {
        FLUMEN_LOG(logError, "[%p], not find index: %d, keyinfo.index:%d, keyinfovec.size:%u \n",
                   static_cast<void*>(this), index, entry ? entry->index : -1, static_cast<unsigned>(m_keys.size()));
        return false;
    }
    // One block more than the result needs, as room for the cipher's output.
    Corsa::CMediaFrame out(padded + 16);
    if (!out.valid()) {
        FLUMEN_LOG(logError, "[%p], malloc frame failed \n", static_cast<void*>(this));
        return false;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr,
                                   reinterpret_cast<const unsigned char*>(entry->key), entry->iv) != 1) {
        FLUMEN_LOG(logError, "set encrypt key failed!\n");
        return false;
    }
    // The packets go through the cipher one after another: the same bytes as
    // joining them first, without the joined copy. EVP pads with PKCS#7.
    unsigned char* dst = out.getBuffer();
    size_t written = 0;
    size_t joined = 0;
    for (const TsPacket& p : segment.packets) {
        int n = 0;
        // The cipher holds back incomplete blocks, so n can differ from the input size. Two
        // packets of 188 bytes write 176 and then 192, and the final call adds 16 to make 384.
        if (EVP_EncryptUpdate(ctx.get(), dst + written, &n, p.frame.getBuffer(), static_cast<int>(p.frame.size())) != 1)
            return false;
        written += static_cast<size_t>(n);
        joined += p.frame.size();
    }
    int n = 0;
    // The buffer was sized from tsLen, so packets that do not add up to it are refused before the
    // last block is written.
    if (joined != plain || EVP_EncryptFinal_ex(ctx.get(), dst + written, &n) != 1) {
        FLUMEN_LOG(logError, "[%p], encrypt failed, joined:%u, length:%u \n", static_cast<void*>(this),
                   static_cast<unsigned>(joined), static_cast<unsigned>(plain));
        return false;
    }
    written += static_cast<size_t>(n);
    if (written != padded) return false;
    out.setSize(written);
    // The segment is changed only once each check has passed; after a false result it still holds
    // its plain packets.
    segment.packets.clear();
    segment.packets.push_back({0, out});
    // The announced length must include the padding.
    segment.tsLen = static_cast<int>(written);
    return true;
}

} // namespace Ostrel::Flumen
