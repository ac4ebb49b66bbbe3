#pragma once

#include "Corsa/Crypto/AesEncrypt.h"
#include "Flumen/Export.h"
#include "Flumen/IStreamModifier.h"
#include "Fundus/Mutex.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// What every frame-encrypting scheme does alike: no SSRCs of its own, the
// stream's content text kept, the SDP's "encryptalg" naming the scheme, the
// checks on init's arguments, and the "were the received frames encrypted"
// flag that decode keeps up to date.
class FLUMEN_INTERNAL CEncryptModifierBase : public IStreamModifier {
public:
    void destroy() override { delete this; }
    bool getSsrc(unsigned int*, int&) override { return false; }
    bool getEncryptFlag(bool& encrypted) override;
    bool initSdp(Corsa::CSdpParser& sdp) override;

protected:
    // sdpName: the scheme's "encryptalg" value.
    CEncryptModifierBase(const std::string& text, const char* sdpName) : m_text(text), m_sdpName(sdpName) {}

    // init's configuration record: present and of its record's size
    // (logged when not).
    bool recordGiven(const void* config, int length, size_t size);
    // init's change-notice procedure: present (logged when not).
    bool procGiven(const EventProc& proc);

    // True (out = in) when the frame selection leaves this frame plain.
    static bool passesPlain(unsigned strategy, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out);
    // Ends a failed decode: empty output, flag cleared; returns false.
    bool decodeFailed(Corsa::CMediaFrame& out);
    // Ends a good decode; returns true.
    bool decoded(bool wasEncrypted);

    std::string m_text;
    bool m_encrypted = false;

private:
    const char* m_sdpName;
};

// The two schemes in the B5 frame form: one cipher configuration shared by
// encode and decode, a frame selection, and the last error of each side.
class FLUMEN_INTERNAL CB5EncryptModifierBase : public CEncryptModifierBase {
public:
    bool getError(bool decodeSide, std::string& text) override;

protected:
    using CEncryptModifierBase::CEncryptModifierBase;
    ~CB5EncryptModifierBase() override;

    // Frames that carry a fresh refresh value get a new one; call under m_mutex.
    void refreshFor(const Corsa::CMediaFrame& frame);

    Corsa::CAESEncrypt::B5EncryptConfig m_config{};
    uint32_t m_strategy = 0;
    std::string m_encodeError;
    std::string m_decodeError;
    Fundus::CMutex m_mutex;
};

} // namespace Ostrel::Flumen
