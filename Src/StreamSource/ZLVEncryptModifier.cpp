#include "StreamSource/ZLVEncryptModifier.h"

#include "StreamSource/StreamEncryptSettings.h"

#include "ComponentStep.h"
#include "Corsa/OXFrame.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

CZLVEncrypt::CZLVEncrypt(const std::string& text) : CEncryptModifierBase(text, "encrypt2")
{
    FLUMEN_LOG(logInfo, "[%p], CZLVEncrypt create \n", this);
}

CZLVEncrypt::~CZLVEncrypt()
{
    stop();
    FLUMEN_LOG(logInfo, "[%p], CZLVEncrypt destory \n", this);
}

Fundus::CVersion CZLVEncrypt::getVersion() { return Fundus::CVersion("COXEncrypt", 1, 0, 0, "$Rev: 0 $", __DATE__); }

bool CZLVEncrypt::init(void* config, int length)
{
    if (!recordGiven(config, length, sizeof(Corsa::ZLVEncryptConfigExt)))
        return false;
    std::memcpy(&m_config, config, sizeof(m_config));
    return true;
}

bool CZLVEncrypt::init(EventProc proc)
{
    if (!procGiven(proc))
        return false;
    ZLVEncryptConfig record;
    CStreamEncryptSettings::instance().get(record);
    m_config.enctype = record.enctype;
    m_config.mediatype = record.mediatype;
    m_config.offset = uint16_t(record.offset);
    m_config.encLen = record.encLen;
    std::memcpy(m_config.encKey, record.encKey, sizeof(m_config.encKey));
    m_config.keyLen = record.keyLen;
    m_config.checkKeyFlag = 0;
    m_follower.follow(proc);
    return true;
}

bool CZLVEncrypt::encode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (Corsa::CAESEncrypt::aesEncodeOXFrame(in, out, m_config) < 0) {
        FLUMEN_LOG(logError, "[%p], aesEncodeOXFrame failed \n", this);
        out.reset();
        return false;
    }
    return true;
}

bool CZLVEncrypt::decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (passesPlain(m_config.mediatype, in, out))
        return true;
    bool wasEncrypted = false;
    if (Corsa::CAESEncrypt::aesDecodeOXFrame(in, out, m_config, wasEncrypted) < 0) {
        FLUMEN_LOG(logError, "[%p], aesDecodeOXFrame failed \n", this);
        return decodeFailed(out);
    }
    return decoded(wasEncrypted);
}

bool CZLVEncrypt::stop()
{
    m_follower.stop();
    return true;
}

int CZLVEncrypt::checkKey(int, const Corsa::CMediaFrame& frame)
{
    const uint8_t* buf = frame.valid() ? frame.getBuffer() : nullptr;
    if (!buf || Corsa::COXFrame::CheckFrameHeadFlag(buf, uint32_t(frame.size()), true) < 0) {
        FLUMEN_LOG(logError, "[%p], invalid private frame header.\n", this);
        return 1;
    }
    const int extLen = buf[22];
    const int at = Corsa::COXFrame::FindExtFlagLocate(buf + 24, extLen, Corsa::CAESEncrypt::kZlvTag);
    if (at < 0 || at + 8 > extLen)
        return 1;
    const uint8_t* entry = buf + 24 + at;
    const uint32_t stored = uint32_t(entry[2] | entry[3] << 8) | uint32_t(entry[6] | entry[7] << 8) << 16;
    const uint16_t keyIndex = uint16_t(entry[4] | entry[5] << 8);
    const size_t keyLen = strnlen(m_config.encKey, sizeof(m_config.encKey));
    const uint32_t computed = Corsa::CAESEncrypt::zlvKeyCheckValue(m_config.encKey, keyLen, buf, keyIndex);
    if (computed != stored) {
        FLUMEN_LOG(logError, "[%p], key crc check faild.\n", this);
        return -1;
    }
    return 0;
}

} // namespace Ostrel::Flumen

void initFlumenZLVEncryptComponent()
{
    static Ostrel::Flumen::CSvrZLVEncryptFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenZLVEncryptComponent", factory, "IStreamModifier");
}
