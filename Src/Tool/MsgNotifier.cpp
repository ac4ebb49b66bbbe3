#include "MsgNotifier.h"

#include "FlumenLog.h"

#include <cstring>

namespace Ostrel::Flumen {

CMsgNotifier::CMsgNotifier() { FLUMEN_LOG(logInfo, "[%p], create CMsgNotifier\n", static_cast<void*>(this)); }

CMsgNotifier::~CMsgNotifier() { FLUMEN_LOG(logInfo, "[%p], destroy CMsgNotifier\n", static_cast<void*>(this)); }

int CMsgNotifier::init(const Config& config)
{
    Fundus::CGuard guard(m_mutex);
    m_user = RelayUserInfo{};
    m_user.name = config.user.name;
    m_user.value64 = config.user.value64;
    m_user.value32 = config.user.value32;
    m_eventProc = config.eventProc;
    return 0;
}

void CMsgNotifier::notify(int code) { NotifySerial(GetID(), msgEvent, code, 0); }

void CMsgNotifier::close()
{
    {
        Fundus::CGuard guard(m_mutex);
        m_eventProc = RelayEventProc();
    }
    Close();
}

int CMsgNotifier::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

int CMsgNotifier::handle_message(long, unsigned int msg, long param)
{
    if (msg != msgEvent) return 0;
    Fundus::CGuard guard(m_mutex);
    uint8_t record[relayEventRecordSize] = {};
    int32_t code = static_cast<int32_t>(param);
    std::memcpy(record, &code, sizeof code);
    if (!m_eventProc.empty()) m_eventProc(record, relayEventRecordSize, m_user);
    return 0;
}

} // namespace Ostrel::Flumen
