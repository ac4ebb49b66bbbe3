#pragma once

#include "StreamSource/EncryptModifierBase.h"
#include "StreamSource/EncryptRecordFollower.h"

#include <string>

namespace Ostrel::Flumen {

// "Local.ZLVEncrypt" ("&encrypt=2"): a configured key and frame selection,
// the stream-server library's ZLV cipher, a 0xB3 key check on every frame.
class FLUMEN_INTERNAL CZLVEncrypt : public CEncryptModifierBase {
public:
    explicit CZLVEncrypt(const std::string& text);
    ~CZLVEncrypt() override;

    Fundus::CVersion getVersion() override;

    bool init(void* config, int length) override;
    bool init(EventProc proc) override;
    bool initSdp(Corsa::CSdpParser& sdp) override;
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override;
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override;

private:
    Corsa::ZLVEncryptConfigExt m_config{};
    CEncryptRecordFollower m_follower{CStreamEncryptSettings::recordZLV};
};

class FLUMEN_INTERNAL CSvrZLVEncryptFactory : public IStreamModifier::IFactory {
public:
    const char* getClassID() override { return "Local.ZLVEncrypt"; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& text) override { return new CZLVEncrypt(text); }
};

} // namespace Ostrel::Flumen
