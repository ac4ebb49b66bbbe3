/*
 * Declares the AES modifier and its factory. The frame path runs through encode and decode, while
 * the two init overloads differ in where the key record comes from: the caller's memory or the
 * stream encrypt settings.
 */
#pragma once

#include "Flumen/StreamEncryptConfig.h"
#include "StreamSource/EncryptModifierBase.h"
#include "StreamSource/StreamModifierFactory.h"
#include "StreamSource/EncryptRecordFollower.h"

#include <string>

namespace Ostrel::Flumen {

// "Local.OXEncrypt3" ("&encrypt=3"): AES-256-OFB with a configured key in
// the stream-server library's B5 form.
class FLUMEN_INTERNAL COXEncrypt3 : public CB5EncryptModifierBase {
public:
    static constexpr const char* classId = "Local.OXEncrypt3";

    explicit COXEncrypt3(const std::string& text);
    ~COXEncrypt3() override;

    Fundus::CVersion getVersion() override;

    // Takes a raw OXEncrypt3Config, with length checked against that size. The follower is not
    // started on this path.
    bool init(void* config, int length) override;
    bool init(EventProc proc) override;
    bool encode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool decode(int mediaIndex, const Corsa::CMediaFrame& in, Corsa::CMediaFrame& out) override;
    bool stop() override;
    int checkKey(int mediaIndex, const Corsa::CMediaFrame& frame) override;

private:
    void configure(const OXEncrypt3Config& record);

    // Bound to the OX3 record at construction, but idle until init(EventProc) succeeds.
    CEncryptRecordFollower m_follower{CStreamEncryptSettings::recordOX3};
};

using COXEncrypt3Factory = TStreamModifierFactory<COXEncrypt3>;

} // namespace Ostrel::Flumen
