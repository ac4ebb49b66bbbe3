#pragma once

#include "Corsa/Crypto/Mikey.h"
#include "Flumen/IStreamModifier.h"
#include "StreamSource/StreamModifierFactory.h"
#include "Flumen/StreamEncryptConfig.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Ostrel::Flumen {

// "Local.MikeyEncrypt" ("&encrypt=1"): per-track traffic keys negotiated by
// a MIKEY message in the stream's SDP ("key-mgmt"), the stream-server
// library's key-form cipher; the back channel's audio is decrypted with the
// key of track 5.
class FLUMEN_INTERNAL COXEncrypt : public IStreamModifier {
public:
    static constexpr const char* classId = "Local.MikeyEncrypt";

    static constexpr int trackCount = 8;
    static constexpr int backChannelTrack = 5;
    static constexpr int keySlotSize = 128;

    explicit COXEncrypt(const std::string& text);
    ~COXEncrypt() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool init(EventProc proc) override;
    bool initSdp(Corsa::CSdpParser& sdp) override;
    bool getSsrc(unsigned int* ssrc, int& count) override;
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override;
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override { return 0; }

private:
    void onConfigChange(int record);
    void clearKeys();

    std::string m_psk;
    std::unique_ptr<Corsa::CMikey> m_mikey;
    uint32_t m_ssrc[trackCount] = {};
    uint8_t m_keys[trackCount][keySlotSize] = {};
    bool m_haveKeys = false;
    EventProc m_proc;
    std::string m_text;
    PWQTEncryptConfig m_config{};
    bool m_attached = false;
};

using CSvrOXEncryptFactory = TStreamModifierFactory<COXEncrypt>;

} // namespace Ostrel::Flumen
