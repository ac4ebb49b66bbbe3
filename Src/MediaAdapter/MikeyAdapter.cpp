/*
 * Derives traffic keys for media slots from a MIKEY message and uses them to encrypt or decrypt
 * the frames of an RTSP session. setParameter must run first: it reads the SDP, authenticates the
 * message and gives the slots their modes and keys. put then converts a frame by its slot's mode
 * and stores the result in one of two outputs, one per direction, and get hands it out. The slots
 * share these outputs, so a frame has to be fetched before the next put in the same direction
 * replaces it.
 */
#include "MediaAdapter/MikeyAdapter.h"

#include "MediaAdapter/MediaAdapterFactory.h"
#include "MediaAdapter/MikeyAdapterParameter.h"

#include "Corsa/Crypto/AesEncrypt.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>

namespace Ostrel::Flumen {

namespace {

void putBe32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

Corsa::CMediaFrame copyBytes(const uint8_t* data, size_t size, const Corsa::CMediaFrame& attributes)
{
    Corsa::CMediaFrame frame(size);
    if (!frame.valid() || !frame.append(data, size))
        return {};
    frame.copyAttributes(attributes);
    return frame;
}

// Relies on the order of Mode: 0 to 2 are the sending modes, 3 to 5 the receiving ones.
bool isEncryptSide(int mode) { return mode <= CMikeyAdapter::modeEncryptAll; }

} // namespace

CMikeyAdapter::CMikeyAdapter() = default;

// The optimizer could drop a plain memset at the end of the object's life; OPENSSL_cleanse stays,
// so the keys do not linger in freed memory.
CMikeyAdapter::~CMikeyAdapter() { OPENSSL_cleanse(m_slots, sizeof(m_slots)); }

void CMikeyAdapter::destroy()
{
    FLUMEN_LOG(logInfo, "[%p], destroy mikey adpater ...\n", this);
    // The factory may delete this object during the call, so no member may be used after it.
    CMediaAdapterFactory::instance().destoryMediaAdapter(this);
}

int CMikeyAdapter::setParameter(Corsa::IMediaAdapterParameter* param)
{
    auto* p = dynamic_cast<CMikeyAdapterParameter*>(param);
    if (!p || !p->config || !p->media || !p->sdp) {
        FLUMEN_LOG(logError, "[%p], invalid parameter\n", this);
        return -1;
    }
    const PWQTEncryptConfig& config = *p->config;
    const uint8_t unvarnished = uint8_t(config.dataUnvarnished & 0xFF);
    // Without stream encryption no keys are needed: the call succeeds and the slots keep the modes
    // they had, modeCopyOut on a new adapter.
    if (unvarnished || config.keyType == PwqtKeyType::noStreamEncryption || config.Level == PwqtLevel::none) {
        FLUMEN_LOG(logError, "[%p], data unvarnished(%d) , the key exchange alg(%d) , encrypt level(%d)\n", this,
                   int(unvarnished), int(config.keyType), int(config.Level));
        return 0;
    }
    // psk need not be zero-terminated: the scan stops at the first zero, at psklen or at the end
    // of the array, whichever comes first.
    const size_t pskLen = strnlen(config.psk, config.psklen < sizeof(config.psk) ? config.psklen : sizeof(config.psk));
    m_mikey.setMikeyConfig(int(config.keyType), config.psk, int(pskLen));

    Corsa::CSdpParser sdp;
    if (sdp.attach(p->sdp) < 0) {
        FLUMEN_LOG(logError, "[%p], attach sdp failed \n", this);
        return -1;
    }
    char message[1024];
    const int messageLen = sdp.getMikeyMessage(message, sizeof(message));
    if (messageLen <= 0) {
        FLUMEN_LOG(logError, "[%p], get mikey msg failed\n", this);
        return -1;
    }
    // The message may carry the key in the clear: only its length is logged.
    if (!m_mikey.responderAuthenticate(message, messageLen)) {
        FLUMEN_LOG(logWarn, "[%p], authenticate responder failed, keyExchangeType=%d, mikeyMsg[%d] \n", this,
                   int(config.keyType), messageLen);
        return parameterKeyRefused;
    }
    char answer[1024];
    int answerLen = sizeof(answer);
    if (m_mikey.responderCreateMessage(answer, answerLen) < 0) {
        FLUMEN_LOG(logError, "[%p], create mikey responder msg failed, keyExchangeType=%d, mikeyMsg[%d] \n", this,
                   int(config.keyType), messageLen);
        return -1;
    }
    // Searched in the whole SDP text, so one mention switches every send-only audio media to
    // encryption.
    const bool audioEncrypt = std::strstr(p->sdp, "audio-encrypt") != nullptr;
    const int total = sdp.getMediaTotal();
    for (const CMikeyAdapterParameter::SetupMedia& media : *p->media) {
        if (media.sdpIndex < 0 || media.sdpIndex >= total)
            continue;
        // Two neighbouring channels share a slot: 0 and 1 give slot 0, 4 gives slot 2, and 16
        // gives slot 8, which is refused.
        const int slot = media.channel / 2;
        if (slot < 0 || slot >= slotCount) {
            FLUMEN_LOG(logError, "[%p], invalid trackid %d\n", this, slot);
            return -1;
        }
        int mode;
        const int type = sdp.getMediaTypeByIndex(media.sdpIndex);
        // Video is taken as received whatever its direction attribute says; send-only audio is the
        // back channel; the rest is received, and decrypted only if its own encrypt attribute asks
        // for it.
        if (type == Corsa::sdpMediaVideo)
            mode = modeDecryptKey;
        else if (type == Corsa::sdpMediaAudio && sdp.getSendRecvAttr(media.sdpIndex) == Corsa::sdpSendOnly)
            mode = audioEncrypt ? modeEncryptAll : modeCopyOut;
        else
            mode = sdp.getMediaAttrByIndex(media.sdpIndex, "encrypt") == "mikeyencrypt" ? modeDecryptAll : modeCopyIn;
        m_slots[slot].mode = mode;
        if (mode == modeCopyIn)
            continue;
        FLUMEN_LOG(logDebug, "[%p], generate tek start,  index:%d, ssrc:0x%x\n", this, slot, media.ssrc);
        int keyLen = sizeof(m_slots[slot].key);
        if (m_mikey.generateTEK(media.ssrc, m_slots[slot].key, keyLen) < 0) {
            FLUMEN_LOG(logError, "[%p], generate tek failed,  index:%d, ssrc:0x%x\n", this, slot, media.ssrc);
            return -1;
        }
    }
    return 0;
}

int CMikeyAdapter::put(int index, Corsa::CMediaFrame& frame)
{
    const uint8_t* buf = frame.valid() && frame.size() > 0 ? frame.getBuffer() : nullptr;
    if (index < 0 || index >= slotCount || !buf) {
        FLUMEN_LOG(logError, "[%p], media index[%d] out of range[%d]\n", this, index, slotCount);
        return -1;
    }
    const size_t size = frame.size();
    // Exactly six bytes starting with '$' are an interleave header whose payload comes in a later
    // put; it is kept until get can fill in the converted length.
    if (size == headerSize && buf[0] == '$') {
        m_pendingHeader = copyBytes(buf, size, frame);
        return m_pendingHeader.valid() ? 0 : -1;
    }
    const bool inlineHeader = buf[0] == '$' && size > headerSize;
    // The cipher works on the payload alone, so a header in front of it is cut off; a 106-byte
    // input leaves 100 bytes of data.
    Corsa::CMediaFrame data = inlineHeader ? copyBytes(buf + headerSize, size - headerSize, frame) : frame;
    if (!data.valid())
        return -1;

    const int mode = m_slots[index].mode;
    const uint8_t* key = m_slots[index].key;
    Corsa::CMediaFrame result;
    int rc = 0;
    switch (mode) {
    case modeCopyOut:
    case modeCopyIn: result = data; break;
    case modeEncryptKey: rc = Corsa::CAESEncrypt::aesEncodeOXFrame(data, result, key, Corsa::CAESEncrypt::keyFramesOnly); break;
    case modeEncryptAll: rc = Corsa::CAESEncrypt::aesEncodeOXFrame(data, result, key, Corsa::CAESEncrypt::allFrames); break;
    case modeDecryptKey: rc = Corsa::CAESEncrypt::aesDecodeOXFrame(data, result, key, Corsa::CAESEncrypt::keyFramesOnly); break;
    case modeDecryptAll: rc = Corsa::CAESEncrypt::aesDecodeOXFrame(data, result, key, Corsa::CAESEncrypt::allFrames); break;
    default:
        FLUMEN_LOG(logError, "[%p], mediaIndex:%d, mode:%d\n", this, index, mode);
        return -1;
    }
    if (rc < 0 || !result.valid()) {
        FLUMEN_LOG(logError, "[%p], frame cipher failed, mediaIndex:%d, mode:%d\n", this, index, mode);
        return -1;
    }

    if (mode == modeEncryptKey || mode == modeEncryptAll) {
        // The encrypted frame changed its size: its interleave header must say so.
        if (inlineHeader) {
            Corsa::CMediaFrame withHeader(headerSize + result.size());
            if (!withHeader.valid() || !withHeader.append(buf, headerSize) ||
                !withHeader.append(result.getBuffer(), result.size()))
                return -1;
            withHeader.copyAttributes(result);
            // Bytes 2 to 5 of the header hold the payload length without the header itself, high
            // byte first: 1000 is stored as 00 00 03 E8.
            putBe32(withHeader.getBuffer() + 2, uint32_t(result.size()));
            result = withHeader;
        } else {
            const Stream::CMediaFrame& head = frame.getExtHead();
            if (!head.valid() || !head.getBuffer() || head.size() < size_t(headerSize)) {
                FLUMEN_LOG(logError, "[%p], header invalid\n", this);
                return -1;
            }
            // The head still belongs to the input frame, so the new length goes into a copy of it.
            Stream::CMediaFrame copy(head.size());
            if (!copy.valid() || !copy.append(head.getBuffer(), head.size()))
                return -1;
            putBe32(copy.getBuffer() + 2, uint32_t(result.size()));
            result.setExtHead(copy);
        }
    }
    (isEncryptSide(mode) ? m_encodeOut : m_decodeOut) = result;
    return 1;
}

int CMikeyAdapter::get(int index, Corsa::CMediaFrame& out)
{
    if (index < 0 || index >= slotCount) {
        FLUMEN_LOG(logError, "[%p], media index[%d] out of range[%d]\n", this, index, slotCount);
        return -1;
    }
    if (!m_pendingHeader.valid() && !m_encodeOut.valid() && !m_decodeOut.valid())
        return -1;
    const bool encryptSide = isEncryptSide(m_slots[index].mode);
    Corsa::CMediaFrame& chosen = encryptSide ? m_encodeOut : m_decodeOut;
    // A separate header goes out first and the payload stays stored, so the caller has to call get
    // again: the first call returns 0, the second 1.
    if (!encryptSide && m_pendingHeader.valid() && chosen.valid()) {
        putBe32(m_pendingHeader.getBuffer() + 2, uint32_t(chosen.size()));
        out = m_pendingHeader;
        m_pendingHeader = Corsa::CMediaFrame();
        return 0;
    }
    if (!chosen.valid())
        return -1;
    out = chosen;
    chosen = Corsa::CMediaFrame();
    return 1;
}

} // namespace Ostrel::Flumen
