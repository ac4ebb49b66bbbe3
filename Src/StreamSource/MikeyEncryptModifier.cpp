#include "StreamSource/MikeyEncryptModifier.h"

#include "StreamSource/StreamEncryptSettings.h"
#include "StreamSource/StreamModifierFrameFilter.h"

#include "ComponentStep.h"
#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Random.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"

#include <cstring>
#include <new>

namespace Ostrel::Flumen {

COXEncrypt::COXEncrypt(const std::string& text) : m_text(text)
{
    FLUMEN_LOG(logInfo, "[%p], CPrivateFrameEncrypt create \n", this);
}

COXEncrypt::~COXEncrypt()
{
    stop();
    clearKeys();
    std::fill(m_psk.begin(), m_psk.end(), '\0');
    std::memset(m_config.psk, 0, sizeof(m_config.psk));
    FLUMEN_LOG(logInfo, "[%p], CPrivateFrameEncrypt destory \n", this);
}

Fundus::CVersion COXEncrypt::getVersion() { return Fundus::CVersion("COXEncrypt", 1, 0, 0, "$Rev: 0 $", __DATE__); }

void COXEncrypt::clearKeys()
{
    std::memset(m_keys, 0, sizeof(m_keys));
    m_haveKeys = false;
}

bool COXEncrypt::init(EventProc proc)
{
    for (uint32_t& ssrc : m_ssrc)
        ssrc = Corsa::random_uint32();
    clearKeys();
    CStreamEncryptSettings::instance().get(m_config);
    if (m_config.keyType == PwqtKeyType::noStreamEncryption) {
        FLUMEN_LOG(logError, "[%p], unsupport encrypt for streamsource \n", this);
        return false;
    }
    if (m_config.Level == PwqtLevel::legacyKeyFrames)
        m_config.Level = PwqtLevel::keyFramesToo;
    m_psk.assign(m_config.psk, strnlen(m_config.psk, sizeof(m_config.psk)));
    m_proc = proc;
    if (!m_attached) {
        const int ret = CStreamEncryptSettings::instance().attach(
            CStreamEncryptSettings::recordPWQT, CStreamEncryptSettings::ChangeProc(&COXEncrypt::onConfigChange, this));
        if (ret < 0)
            FLUMEN_LOG(logError, "[%p], attachConfig RtspSvrConfigPWQTEncrypt error, ret = %d \n", this, ret);
        else
            m_attached = true;
    }
    return true;
}

void COXEncrypt::onConfigChange(int)
{
    if (!m_proc.empty())
        m_proc(eventConfigChanged, nullptr);
}

bool COXEncrypt::initSdp(Corsa::CSdpParser& sdp)
{
    sdp.addAttributeToSession("audio-encrypt", "supported");
    // A failed SDP leaves no keys behind: encode refuses until one succeeds.
    clearKeys();
    m_mikey.reset(new (std::nothrow) Corsa::CMikey());
    if (!m_mikey) {
        FLUMEN_LOG(logError, "[%p], new Corsa::CMikey() error \n", this);
        return false;
    }
    if (m_mikey->setMikeyConfig(Corsa::CMikey::kPskType, m_psk.data(), int(m_psk.size())) < 0) {
        FLUMEN_LOG(logError, "[%p], set mikey config failed!\n", this);
        return false;
    }
    const int total = sdp.getMediaTotal();
    for (int i = 0; i < total; ++i) {
        const int trackId = Corsa::CSdpParser::getTrackIdByURL(sdp.getMediaURLByIndex(i));
        if (trackId < 0 || trackId >= trackCount) {
            FLUMEN_LOG(logError, "[%p], track id error! trackid=%d \n", this, trackId);
            return false;
        }
        if (m_mikey->addSender(m_ssrc[trackId], 0) < 0) {
            FLUMEN_LOG(logError, "[%p],  add mikey sener failed!\n", this);
            return false;
        }
    }
    char text[1024] = "mikey ";
    int length = int(sizeof(text)) - 7;
    if (m_mikey->initiatorCreateMessage(text + 6, length) < 0) {
        FLUMEN_LOG(logError, "[%p], mikey create message failed!\n", this);
        return false;
    }
    sdp.addAttributeToSession("key-mgmt", text);
    for (int track = 0; track < backChannelTrack; ++track) {
        int keyLength = keySlotSize;
        if (m_mikey->generateTEK(m_ssrc[track], m_keys[track], keyLength) < 0) {
            FLUMEN_LOG(logError, "[%p], generateTEK failed!\n", this);
            clearKeys();
            return false;
        }
    }
    int keyLength = keySlotSize;
    if (m_mikey->generateTEK(m_ssrc[backChannelTrack], m_keys[backChannelTrack], keyLength) < 0) {
        FLUMEN_LOG(logError, "[%p], back channel generateTEK failed!\n", this);
        clearKeys();
        return false;
    }
    m_haveKeys = true;
    if (m_config.Level == PwqtLevel::allButInter) {
        for (int i = 0; i < total; ++i)
            sdp.addAttributeToMedia(i, "encrypt", "mikeyencrypt");
    }
    return true;
}

bool COXEncrypt::getSsrc(unsigned int* ssrc, int& count)
{
    if (count < 0 || count > trackCount) {
        FLUMEN_LOG(logError, "[%p], ssrcNum = %d \n", this, count);
        count = trackCount;
    }
    if (!ssrc) {
        count = 0;
        return false;
    }
    for (int i = 0; i < count; ++i)
        ssrc[i] = m_ssrc[i];
    return true;
}

bool COXEncrypt::encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    const int type = in.getType();
    int mode = -1;  // -1 plain
    switch (m_config.Level) {
    case PwqtLevel::none: break;
    case PwqtLevel::keyFrames:
    case PwqtLevel::keyFramesToo:
        if (isKeyVideoFrame(type))
            mode = Corsa::CAESEncrypt::keyFramesOnly;
        break;
    case PwqtLevel::allButInter:
        if (type != Corsa::FrameType::videoP && type != Corsa::FrameType::videoB && type != Corsa::FrameType::pAlt2)
            mode = Corsa::CAESEncrypt::allFrames;
        break;
    default:
        // An unknown level must not let frames out unprotected.
        FLUMEN_LOG(logError, "[%p], encode level[%d] invalid!\n", this, int(m_config.Level));
        out.reset();
        return false;
    }
    if (mode < 0) {
        out = in;
        return true;
    }
    if (mediaIndex < 0 || mediaIndex >= trackCount || !m_haveKeys ||
        Corsa::CAESEncrypt::aesEncodeOXFrame(in, out, m_keys[mediaIndex], Corsa::CAESEncrypt::workMode(mode)) < 0) {
        FLUMEN_LOG(logError, "[%p], mikey frame encryption failed, index:%d \n", this, mediaIndex);
        out.reset();
        return false;
    }
    return true;
}

bool COXEncrypt::decode(int, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (in.getType() != Corsa::FrameType::audio) {
        out = in;
        return true;
    }
    if (!m_haveKeys || Corsa::CAESEncrypt::aesDecodeOXFrame(in, out, m_keys[backChannelTrack],
                                                            Corsa::CAESEncrypt::allFrames) < 0) {
        FLUMEN_LOG(logError, "[%p], back channel decryption failed \n", this);
        out.reset();
        return false;
    }
    return true;
}

bool COXEncrypt::stop()
{
    if (m_attached) {
        CStreamEncryptSettings::instance().detach(CStreamEncryptSettings::recordPWQT,
                                                  CStreamEncryptSettings::ChangeProc(&COXEncrypt::onConfigChange, this));
        m_attached = false;
    }
    return true;
}

} // namespace Ostrel::Flumen

void initFlumenOXEncryptComponent()
{
    static Ostrel::Flumen::CSvrOXEncryptFactory factory;
    Ostrel::Flumen::registerComponentStep("initFlumenPrivateFrameEncryptComponent", factory, "IStreamModifier");
}
