#pragma once

#include "Component/ComPtr.h"
#include "Flumen/StreamEncryptConfig.h"
#include "SecurityUnit/IQZCipher.h"
#include "StreamSource/EncryptModifierBase.h"
#include "StreamSource/StreamModifierFactory.h"

#include <string>

namespace Ostrel::Flumen {

// "Local.OXEncrypt4" ("&encrypt=4"): SM4-OFB in the B5 form with the video
// key of the host's cipher unit "SecurityUnit::QZCipher", asked for every
// frame it encrypts (the unit may move to a new key at any time; the VK id
// in each frame names the key to receivers).
class FLUMEN_INTERNAL COXEncrypt4 : public CB5EncryptModifierBase {
public:
    static constexpr const char* classId = "Local.OXEncrypt4";

    explicit COXEncrypt4(const std::string& text);
    ~COXEncrypt4() override;

    Fundus::CVersion getVersion() override;

    bool init(void* config, int length) override;
    bool init(EventProc proc) override;
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override { return true; }
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override { return 1; }

private:
    bool configure(const OXEncrypt4Config& record);
    // Loads the unit's current key into m_config; false when it has none.
    bool loadKey();

    Component::TComPtr<SecurityUnit::IQZCipher> m_cipher;
};

using COXEncrypt4Factory = TStreamModifierFactory<COXEncrypt4>;

} // namespace Ostrel::Flumen
