/*
 * Holds what the frame-encrypting stream modifiers have in common: the checks on init's arguments,
 * the choice of frames left plain, the refresh value and the flag for encrypted input. A decode
 * ends in decodeFailed or decoded, which keep that flag for getEncryptFlag to report.
 */
#include "StreamSource/EncryptModifierBase.h"

#include "StreamSource/StreamModifierFrameFilter.h"

#include "Corsa/Random.h"
#include "Corsa/Sdp/SdpParser.h"
#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Audio has no key frames, so sequence numbers divisible by 50 (0, 50, 100) take their place.
bool needsRefresh(const Corsa::CMediaFrame& frame)
{
    const int t = frame.getType();
    return isKeyVideoFrame(t) || (t == Corsa::FrameType::audio && int32_t(frame.getSequence()) % 50 == 0);
}

void drawRefresh(uint8_t refresh[16])
{
    // Drawn from the CSPRNG: a value made of sizes and addresses would be
    // predictable and would tell the peer where our buffers are.
    if (!Corsa::random_bytes(refresh, 16)) {
        // When the block draw fails, four 32-bit draws fill the 16 bytes instead.
        for (int i = 0; i < 16; i += 4) {
            const uint32_t v = Corsa::random_uint32();
            std::memcpy(refresh + i, &v, 4);
        }
    }
}

} // namespace

bool CEncryptModifierBase::getEncryptFlag(bool& encrypted)
{
    encrypted = m_encrypted;
    return true;
}

bool CEncryptModifierBase::initSdp(Corsa::CSdpParser& sdp)
{
    sdp.addAttributeToSession("encryptalg", m_sdpName);
    return true;
}

bool CEncryptModifierBase::recordGiven(const void* config, int length, size_t size)
{
    if (!config || length != int(size)) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%d, config:%p \n", static_cast<void*>(this), length, config);
        return false;
    }
    return true;
}

bool CEncryptModifierBase::procGiven(const EventProc& proc)
{
    if (proc.empty()) {
        FLUMEN_LOG(logError, "[%p], args invalid \n", static_cast<void*>(this));
        return false;
    }
    return true;
}

// On false, out is untouched and the caller still has to process the frame.
bool CEncryptModifierBase::passesPlain(unsigned strategy, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out)
{
    if (frameFilter(strategy, in.getType()))
        return false;
    out = in;
    return true;
}

bool CEncryptModifierBase::decodeFailed(Corsa::CMediaFrame& out)
{
    out.reset();
    m_encrypted = false;
    return false;
}

// A plain frame does not clear the flag: with a selection that encrypts only some frames, the
// plain ones in between would otherwise make it flicker.
bool CEncryptModifierBase::decoded(bool wasEncrypted)
{
    if (wasEncrypted)
        m_encrypted = true;
    return true;
}

CB5EncryptModifierBase::~CB5EncryptModifierBase()
{
    std::memset(m_config.key, 0, sizeof(m_config.key));
}

bool CB5EncryptModifierBase::getError(bool decodeSide, std::string& text)
{
    text = decodeSide ? m_decodeError : m_encodeError;
    return true;
}

void CB5EncryptModifierBase::refreshFor(const Corsa::CMediaFrame& frame)
{
    if (needsRefresh(frame))
        drawRefresh(m_config.refresh);
}

} // namespace Ostrel::Flumen
