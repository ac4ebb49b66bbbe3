#pragma once

#include "Flumen/Export.h"
#include "Flumen/StreamEncryptConfig.h"
#include "Fundus/Mutex.h"
#include "Fundus/Signal.h"

namespace Ostrel::Flumen {

// The RTSP service's frame-encryption records, kept apart so that the stream
// modifiers need nothing else of the service. Readers take a whole copy
// under the mutex; storing a record whose bytes differ from the kept ones
// calls the callbacks of that record (not the version-4 one, which has
// none), outside the mutex, on the storing thread.
class FLUMEN_INTERNAL CStreamEncryptSettings {
public:
    enum Record : int { recordPWQT = 0, recordZLV = 1, recordOX3 = 2 };
    using ChangeProc = Fundus::TFunction1<void, int>;

    static CStreamEncryptSettings& instance();

    void get(PWQTEncryptConfig& out);
    void get(ZLVEncryptConfig& out);
    void get(OXEncrypt3Config& out);
    void get(OXEncrypt4Config& out);
    void set(const PWQTEncryptConfig& in);
    void set(const ZLVEncryptConfig& in);
    void set(const OXEncrypt3Config& in);
    void set(const OXEncrypt4Config& in);

    // Positive count, or negative: empty callback, already attached, list full.
    int attach(Record record, ChangeProc proc);
    int detach(Record record, ChangeProc proc);

    // Back to the service's initial records (for tests and a service restart).
    void restoreDefaults();

    CStreamEncryptSettings();
    CStreamEncryptSettings(const CStreamEncryptSettings&) = delete;
    CStreamEncryptSettings& operator=(const CStreamEncryptSettings&) = delete;

private:
    Fundus::TSignal1<int>* signalOf(Record record);

    Fundus::CMutex m_mutex;
    PWQTEncryptConfig m_pwqt;
    ZLVEncryptConfig m_zlv;
    OXEncrypt3Config m_ox3;
    OXEncrypt4Config m_ox4;
    Fundus::TSignal1<int> m_pwqtChanged{256};
    Fundus::TSignal1<int> m_zlvChanged{256};
    Fundus::TSignal1<int> m_ox3Changed{256};
};

} // namespace Ostrel::Flumen
