#pragma once

#include "Flumen/Export.h"
#include "Flumen/MediaRelay.h"
#include "Fundus/Mutex.h"
#include "Tessel/NetHandler.h"

namespace Ostrel::Flumen {

// Hands a relay component's event codes to the host's event procedure on
// the reactor, one at a time and in the order they were raised. After
// close() no event reaches the host; the reactor then deletes the notifier.
class FLUMEN_INTERNAL CMsgNotifier : public Tessel::CNetHandler {
public:
    static constexpr unsigned msgEvent = 4096;

    struct Config {
        RelayUserInfo user;
        RelayEventProc eventProc;
    };

    CMsgNotifier();
    int init(const Config& config);
    void notify(int code);
    void close();

    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

private:
    ~CMsgNotifier() override;

    RelayUserInfo m_user;
    RelayEventProc m_eventProc;
    Fundus::CRecursiveMutex m_mutex;
};

} // namespace Ostrel::Flumen
