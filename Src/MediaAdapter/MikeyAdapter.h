#pragma once

#include "Corsa/Crypto/Mikey.h"
#include "Corsa/IMediaAdapter.h"
#include "Flumen/Export.h"

#include <cstdint>

namespace Ostrel::Flumen {

// The RTSP client's adapter for streams encrypted by "Local.MikeyEncrypt":
// traffic keys from the DESCRIBE reply's MIKEY message, received frames
// decrypted, back-channel audio encrypted. One handler thread; no lock.
class FLUMEN_INTERNAL CMikeyAdapter : public Corsa::IMediaAdapter {
public:
    static constexpr int slotCount = 8;
    static constexpr int headerSize = 6;

    enum Mode : int {
        modeCopyOut = 0,      // back channel sent plain (and unset slots)
        modeEncryptKey = 1,   // encrypt, key frames only
        modeEncryptAll = 2,   // back channel, "audio-encrypt" announced
        modeCopyIn = 3,       // received, not encrypted
        modeDecryptKey = 4,   // received video
        modeDecryptAll = 5,   // received, "encrypt:mikeyencrypt"
    };

    CMikeyAdapter();
    ~CMikeyAdapter() override;

    // The MIKEY message failed authentication (setParameter).
    static constexpr int parameterKeyRefused = -2;
    // 0 ready, -1 error, or parameterKeyRefused.
    int setParameter(Corsa::IMediaAdapterParameter* param) override;
    // 0 a lone interleave header kept, 1 frame converted (call get), -1 error.
    int put(int index, Corsa::CMediaFrame& frame) override;
    // 0 the kept header (with the converted length), 1 a frame, -1 nothing.
    int get(int index, Corsa::CMediaFrame& out) override;
    void destroy() override;

    int modeOf(int index) const { return index >= 0 && index < slotCount ? m_slots[index].mode : -1; }

private:
    struct KeySlot {
        uint8_t key[64] = {};
        int mode = modeCopyOut;
    };

    Corsa::CMikey m_mikey;
    KeySlot m_slots[slotCount];
    Corsa::CMediaFrame m_pendingHeader;
    Corsa::CMediaFrame m_encodeOut;
    Corsa::CMediaFrame m_decodeOut;
};

} // namespace Ostrel::Flumen
