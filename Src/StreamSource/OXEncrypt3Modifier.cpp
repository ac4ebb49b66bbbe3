/*
 * Encrypts and decrypts media frames in the B5 form with a key taken from a configuration record.
 * An init call comes first: both variants obtain an OXEncrypt3Config and hand it to configure(),
 * which fills the m_config that encode, decode and checkKey work from. The variant taking an event
 * proc also starts the follower, which runs until stop().
 */
#include "StreamSource/OXEncrypt3Modifier.h"

#include "StreamSource/StreamEncryptSettings.h"

#include "ComponentStep.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {
constexpr uint32_t kSizeWord = 44;
} // namespace

COXEncrypt3::COXEncrypt3(const std::string& text) : CB5EncryptModifierBase(text, "encrypt3")
{
    FLUMEN_LOG(logInfo, "[%p], CPVEncrypt3 create \n", this);
}

// Calls stop() so that the follower has ended before the members are torn down. Inside a
// destructor the call resolves to this class's own stop().
COXEncrypt3::~COXEncrypt3()
{
    stop();
    FLUMEN_LOG(logInfo, "[%p], CPVEncrypt3 destory \n", this);
}

Fundus::CVersion COXEncrypt3::getVersion()
{
    return Fundus::CVersion("Flumen::OXEncrypt3", 1, 0, 0, "$Rev: 0 $", __DATE__);
}

void COXEncrypt3::configure(const OXEncrypt3Config& record)
{
    m_strategy = record.strategy;
    // The type moves away from kB5Unset only for this cipher, and both init calls use it to tell
    // whether the modifier is already set up.
    if (record.enctype == Corsa::cipherAes256Ofb)
        m_config.type = Corsa::CAESEncrypt::kB5Aes256Ofb;
    m_config.offset = record.offset;
    m_config.encLen = record.encLen;
    // A length beyond the key buffer becomes 0 instead of being cut to fit, so the key is never
    // read past its end.
    m_config.keyLen = record.keyLen <= sizeof(m_config.key) ? record.keyLen : 0;
    std::memcpy(m_config.key, record.encKey, sizeof(m_config.key));
    std::memset(m_config.vkId, 0, sizeof(m_config.vkId));
    // The checksum covers the type, the zeroed vkId and the key, so it has to be computed after
    // all of them are set.
    m_config.crc16 = Corsa::CAESEncrypt::generateCRC16(uint8_t(m_config.type), m_config.vkId, sizeof(m_config.vkId),
                                                       m_config.key, m_config.keyLen);
    m_config.sizeWord = kSizeWord;
}

bool COXEncrypt3::init(void* config, int length)
{
    if (!recordGiven(config, length, sizeof(OXEncrypt3Config)))
        return false;
    if (m_config.type != Corsa::CAESEncrypt::kB5Unset) {
        FLUMEN_LOG(logWarn, "[%p], inited already\n", this);
        return false;
    }
    OXEncrypt3Config record;
    std::memcpy(&record, config, sizeof(record));
    configure(record);
    std::memset(&record, 0, sizeof(record));
    return true;
}

bool COXEncrypt3::init(EventProc proc)
{
    if (!procGiven(proc))
        return false;
    if (m_config.type != Corsa::CAESEncrypt::kB5Unset) {
        FLUMEN_LOG(logWarn, "[%p], inited already\n", this);
        return false;
    }
    OXEncrypt3Config record;
    CStreamEncryptSettings::instance().get(record);
    configure(record);
    std::memset(&record, 0, sizeof(record));
    m_follower.follow(proc);
    return true;
}

bool COXEncrypt3::encode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (passesPlain(m_strategy, in, out))
        return true;
    Fundus::CGuard guard(m_mutex);
    refreshFor(in);
    if (Corsa::CAESEncrypt::aesEncodeOXFrame(in, out, m_config, m_encodeError) < 0) {
        FLUMEN_LOG(logError, "[%p], aesEncodePVFrame failed \n", this);
        // Drops whatever the cipher had written, so the caller is not left with a half-built
        // frame.
        out.reset();
        return false;
    }
    return true;
}

bool COXEncrypt3::decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (passesPlain(m_strategy, in, out))
        return true;
    bool wasEncrypted = false;
    if (Corsa::CAESEncrypt::aesDecodeOXFrame(in, out, m_config, m_decodeError, wasEncrypted) < 0) {
        FLUMEN_LOG(logError, "[%p], aesDecodePVFrame failed \n", this);
        return decodeFailed(out);
    }
    return decoded(wasEncrypted);
}

bool COXEncrypt3::stop()
{
    m_follower.stop();
    return true;
}

int COXEncrypt3::checkKey(int, const Corsa::CMediaFrame& frame)
{
    return Corsa::CAESEncrypt::checkKey(frame, m_config.key, m_config.keyLen, Corsa::CAESEncrypt::kB5Tag);
}

} // namespace Ostrel::Flumen

void initFlumenOXEncrypt3Component()
{
    static Ostrel::Flumen::COXEncrypt3Factory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenPVEncrypt3Component", factory, "IStreamModifier");
}
