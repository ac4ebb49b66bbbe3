#include "StreamSource/StreamEncryptSettings.h"

#include "Corsa/Crypto/AesEncrypt.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

template <class Record>
bool storeIfChanged(Fundus::CMutex& mutex, Record& kept, const Record& in)
{
    Fundus::CGuard guard(mutex);
    if (std::memcmp(&kept, &in, sizeof(Record)) == 0)
        return false;
    std::memcpy(&kept, &in, sizeof(Record));
    return true;
}

template <class Record>
void copyOut(Fundus::CMutex& mutex, const Record& kept, Record& out)
{
    Fundus::CGuard guard(mutex);
    std::memcpy(&out, &kept, sizeof(Record));
}

} // namespace

CStreamEncryptSettings& CStreamEncryptSettings::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CStreamEncryptSettings* const settings = new CStreamEncryptSettings();
    return *settings;
}

CStreamEncryptSettings::CStreamEncryptSettings() { restoreDefaults(); }

void CStreamEncryptSettings::restoreDefaults()
{
    Fundus::CGuard guard(m_mutex);
    std::memset(&m_pwqt, 0, sizeof(m_pwqt));
    m_pwqt.Level = PwqtLevel::legacyKeyFrames;
    m_pwqt.Alg = PwqtAlg::initial;
    m_pwqt.keyType = PwqtKeyType::noStreamEncryption;
    std::memset(&m_zlv, 0, sizeof(m_zlv));
    std::memset(&m_ox3, 0, sizeof(m_ox3));
    m_ox3.enctype = Corsa::cipherUnset;
    std::memset(&m_ox4, 0, sizeof(m_ox4));
    m_ox4.enctype = Corsa::cipherUnset;
}

void CStreamEncryptSettings::get(PWQTEncryptConfig& out) { copyOut(m_mutex, m_pwqt, out); }
void CStreamEncryptSettings::get(ZLVEncryptConfig& out) { copyOut(m_mutex, m_zlv, out); }
void CStreamEncryptSettings::get(OXEncrypt3Config& out) { copyOut(m_mutex, m_ox3, out); }
void CStreamEncryptSettings::get(OXEncrypt4Config& out) { copyOut(m_mutex, m_ox4, out); }

void CStreamEncryptSettings::set(const PWQTEncryptConfig& in)
{
    if (storeIfChanged(m_mutex, m_pwqt, in))
        m_pwqtChanged.emit(int(recordPWQT));
}

void CStreamEncryptSettings::set(const ZLVEncryptConfig& in)
{
    if (storeIfChanged(m_mutex, m_zlv, in))
        m_zlvChanged.emit(int(recordZLV));
}

void CStreamEncryptSettings::set(const OXEncrypt3Config& in)
{
    if (storeIfChanged(m_mutex, m_ox3, in))
        m_ox3Changed.emit(int(recordOX3));
}

void CStreamEncryptSettings::set(const OXEncrypt4Config& in) { storeIfChanged(m_mutex, m_ox4, in); }

Fundus::TSignal1<int>* CStreamEncryptSettings::signalOf(Record record)
{
    switch (record) {
    case recordPWQT: return &m_pwqtChanged;
    case recordZLV: return &m_zlvChanged;
    case recordOX3: return &m_ox3Changed;
    }
    return nullptr;
}

int CStreamEncryptSettings::attach(Record record, ChangeProc proc)
{
    Fundus::TSignal1<int>* signal = signalOf(record);
    return signal ? signal->attach(proc) : -1;
}

int CStreamEncryptSettings::detach(Record record, ChangeProc proc)
{
    Fundus::TSignal1<int>* signal = signalOf(record);
    return signal ? signal->detach(proc) : -1;
}

} // namespace Ostrel::Flumen
