/*
 * Ties one modifier to the change notices of its settings record, from the first successful follow
 * until stop or destruction.
 */
#include "StreamSource/EncryptRecordFollower.h"

#include "FlumenLog.h"

namespace Ostrel::Flumen {

bool CEncryptRecordFollower::follow(const IStreamModifier::EventProc& proc)
{
    // Stored before the attached check, so a repeated follow swaps the receiver without attaching
    // twice.
    m_proc = proc;
    if (m_attached)
        return true;
    const int ret = CStreamEncryptSettings::instance().attach(m_record, changeProc());
    if (ret < 0) {
        FLUMEN_LOG(logError, "[%p], attachConfig of encryption record %d error, ret=%d \n", static_cast<void*>(this),
                   static_cast<int>(m_record), ret);
        return false;
    }
    m_attached = true;
    return true;
}

void CEncryptRecordFollower::stop()
{
    if (!m_attached)
        return;
    // Detaching passes a procedure built from the same object and method as attaching did.
    CStreamEncryptSettings::instance().detach(m_record, changeProc());
    m_attached = false;
}

void CEncryptRecordFollower::onChange(int)
{
    if (!m_proc.empty())
        m_proc(IStreamModifier::eventConfigChanged, nullptr);
}

} // namespace Ostrel::Flumen
