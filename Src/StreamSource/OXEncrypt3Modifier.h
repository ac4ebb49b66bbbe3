#pragma once

#include "Corsa/Crypto/AesEncrypt.h"
#include "Flumen/IStreamModifier.h"
#include "StreamSource/EncryptRecordFollower.h"
#include "Flumen/StreamEncryptConfig.h"
#include "Fundus/Mutex.h"

#include <string>

namespace Ostrel::Flumen {

// "Local.OXEncrypt3" ("&encrypt=3"): AES-256-OFB with a configured key in
// the stream-server library's B5 form.
class FLUMEN_INTERNAL COXEncrypt3 : public IStreamModifier {
public:
    explicit COXEncrypt3(const std::string& text);
    ~COXEncrypt3() override;

    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override;

    bool init(void* config, int length) override;
    bool init(EventProc proc) override;
    bool initSdp(Corsa::CSdpParser& sdp) override;
    bool getSsrc(unsigned int* ssrc, int& count) override { return false; }
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override;
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override;
    bool getError(bool decodeSide, std::string& text) override;
    bool getEncryptFlag(bool& encrypted) override;

private:
    void configure(const OXEncrypt3Config& record);

    Corsa::CAESEncrypt::B5EncryptConfig m_config{};
    std::string m_text;
    uint32_t m_strategy = 0;
    std::string m_encodeError;
    std::string m_decodeError;
    Fundus::CMutex m_mutex;
    bool m_encrypted = false;
    CEncryptRecordFollower m_follower{CStreamEncryptSettings::recordOX3};
};

class FLUMEN_INTERNAL COXEncrypt3Factory : public IStreamModifier::IFactory {
public:
    const char* getClassID() override { return "Local.OXEncrypt3"; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& text) override { return new COXEncrypt3(text); }
};

// Shared by both versions: frames to refresh for and the refresh value.
bool needsRefresh(const Corsa::CMediaFrame& frame);
void drawRefresh(uint8_t refresh[16]);

} // namespace Ostrel::Flumen
