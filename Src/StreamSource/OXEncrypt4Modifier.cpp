/*
 * Encrypts and decrypts media frames in the B5 form with a key that the cipher unit supplies. The
 * init calls pass a record to configure(), which obtains the unit and sets strategy, type and
 * ranges but no key. Each frame that is not passed through plain then goes through loadKey(),
 * which puts the unit's present key and key id into m_config. Both directions share that buffer,
 * so they hold m_mutex from loading the key until the frame is done.
 */
#include "StreamSource/OXEncrypt4Modifier.h"

#include "StreamSource/StreamEncryptSettings.h"

#include "Component/Component.h"
#include "ComponentStep.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {
constexpr uint32_t kSizeWord = 76;
} // namespace

COXEncrypt4::COXEncrypt4(const std::string& text) : CB5EncryptModifierBase(text, "encrypt4")
{
    FLUMEN_LOG(logInfo, "[%p], CPVEncrypt4 create \n", this);
}

COXEncrypt4::~COXEncrypt4()
{
    FLUMEN_LOG(logInfo, "[%p], CPVEncrypt4 destory \n", this);
}

Fundus::CVersion COXEncrypt4::getVersion()
{
    return Fundus::CVersion("Flumen::OXEncrypt4", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

// Checks the type and fetches the unit before it changes any setting, so a failure here leaves the
// modifier unset and init can be tried again. A unit obtained earlier is kept and reused.
bool COXEncrypt4::configure(const OXEncrypt4Config& record)
{
    if (m_config.type != Corsa::CAESEncrypt::kB5Unset) {
        FLUMEN_LOG(logWarn, "[%p], inited already\n", this);
        return false;
    }
    if (!m_cipher) {
        m_cipher = Component::getComponentInstance<SecurityUnit::IQZCipher>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
        if (!m_cipher) {
            FLUMEN_LOG(logError, "[%p], getComponentInstance<SecurityUnit::IQZCipher>\tfailed \n", this);
            return false;
        }
    }
    m_strategy = record.strategy;
    if (record.enctype == Corsa::cipherSm4Ofb)
        m_config.type = Corsa::CAESEncrypt::kB5Sm4Ofb;
    m_config.offset = record.offset;
    m_config.encLen = record.encLen;
    m_config.sizeWord = kSizeWord;
    FLUMEN_LOG(logInfo, "[%p], strategy: %d, enctype: %d, offset: %u, encLen: %u \n", this, int(m_strategy),
               m_config.type, m_config.offset, m_config.encLen);
    return true;
}

bool COXEncrypt4::init(void* config, int length)
{
    if (!recordGiven(config, length, sizeof(OXEncrypt4Config)))
        return false;
    OXEncrypt4Config record;
    std::memcpy(&record, config, sizeof(record));
    return configure(record);
}

bool COXEncrypt4::init(EventProc proc)
{
    if (!procGiven(proc))
        return false;
    OXEncrypt4Config record;
    CStreamEncryptSettings::instance().get(record);
    return configure(record);
}

// Must be called with m_mutex held, since it rewrites the key, its length and the key id in
// m_config. It fails when configure() has not obtained a unit yet.
bool COXEncrypt4::loadKey()
{
    uint8_t key[SecurityUnit::IQZCipher::videoKeySize] = {};
    uint8_t keyId[SecurityUnit::IQZCipher::videoKeyIdSize] = {};
    if (!m_cipher || !m_cipher->getVideoKey(key, keyId)) {
        m_encodeError = "the cipher unit gave no video key";
        return false;
    }
    // Clears the whole buffer first, so no bytes of an earlier key remain behind the new one if
    // the buffer is larger than the unit's key.
    std::memset(m_config.key, 0, sizeof(m_config.key));
    std::memcpy(m_config.key, key, sizeof(key));
    m_config.keyLen = sizeof(key);
    std::memcpy(m_config.vkId, keyId, sizeof(keyId));
    std::memset(key, 0, sizeof(key));
    return true;
}

bool COXEncrypt4::encode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (passesPlain(m_strategy, in, out))
        return true;
    Fundus::CGuard guard(m_mutex);
    refreshFor(in);
    // The short circuit matters: without a key the cipher call is skipped, and both failures share
    // the cleanup below.
    if (!loadKey() || Corsa::CAESEncrypt::aesEncodeOXFrame(in, out, m_config, m_encodeError) < 0) {
        FLUMEN_LOG(logError, "[%p], aesEncodeFrame failed \n", this);
        out.reset();
        return false;
    }
    return true;
}

bool COXEncrypt4::decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (passesPlain(m_strategy, in, out))
        return true;
    bool wasEncrypted = false;
    bool ok;
    {
        // The key buffer is shared with encode.
        Fundus::CGuard guard(m_mutex);
        ok = loadKey() && Corsa::CAESEncrypt::aesDecodeOXFrame(in, out, m_config, m_decodeError, wasEncrypted) >= 0;
    }
    // The result is handled after the guard's scope has closed, so decodeFailed() and decoded()
    // run without this lock.
    if (!ok) {
        FLUMEN_LOG(logError, "[%p], aesDecodeFrame failed \n", this);
        return decodeFailed(out);
    }
    return decoded(wasEncrypted);
}

} // namespace Ostrel::Flumen

void initFlumenOXEncrypt4Component()
{
    static Ostrel::Flumen::COXEncrypt4Factory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenPVEncrypt4Component", factory, "IStreamModifier");
}
