#pragma once

#include "StreamSource/EncryptModifierBase.h"
#include "StreamSource/StreamModifierFactory.h"
#include "StreamSource/EncryptRecordFollower.h"

#include <string>

namespace Ostrel::Flumen {

// "Local.ZLVEncrypt" ("&encrypt=2"): a configured key and frame selection,
// the stream-server library's ZLV cipher, a 0xB3 key check on every frame.
class FLUMEN_INTERNAL CZLVEncrypt : public CEncryptModifierBase {
public:
    static constexpr const char* classId = "Local.ZLVEncrypt";

    explicit CZLVEncrypt(const std::string& text);
    ~CZLVEncrypt() override;

    Fundus::CVersion getVersion() override;

    bool init(void* config, int length) override;
    bool init(EventProc proc) override;
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override;
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override;

private:
    Corsa::ZLVEncryptConfigExt m_config{};
    CEncryptRecordFollower m_follower{CStreamEncryptSettings::recordZLV};
};

using CSvrZLVEncryptFactory = TStreamModifierFactory<CZLVEncrypt>;

} // namespace Ostrel::Flumen
