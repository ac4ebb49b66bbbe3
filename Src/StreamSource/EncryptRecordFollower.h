#pragma once

#include "Flumen/Export.h"
#include "Flumen/IStreamModifier.h"
#include "StreamSource/StreamEncryptSettings.h"

namespace Ostrel::Flumen {

// What a stream modifier does to follow the service's record of its scheme:
// attach once, pass every change on to the modifier's event procedure as
// eventConfigChanged, detach when the modifier stops or goes.
class FLUMEN_INTERNAL CEncryptRecordFollower {
public:
    explicit CEncryptRecordFollower(CStreamEncryptSettings::Record record) : m_record(record) {}
    ~CEncryptRecordFollower() { stop(); }
    CEncryptRecordFollower(const CEncryptRecordFollower&) = delete;
    CEncryptRecordFollower& operator=(const CEncryptRecordFollower&) = delete;

    // Takes the procedure; attaches the first time. False when attaching failed
    // (the modifier still works, it only misses changes).
    bool follow(const IStreamModifier::EventProc& proc);
    void stop();

private:
    void onChange(int record);
    CStreamEncryptSettings::ChangeProc changeProc() { return CStreamEncryptSettings::ChangeProc(&CEncryptRecordFollower::onChange, this); }

    CStreamEncryptSettings::Record m_record;
    IStreamModifier::EventProc m_proc;
    bool m_attached = false;
};

} // namespace Ostrel::Flumen
