#pragma once

#include "Flumen/Export.h"

#include "Fundus/Mutex.h"
#include "Rtsp/RtspStatus.h"

#include <cstdint>
#include <list>
#include <string>

namespace Ostrel::Flumen {

// The protocol order of one RTSP session: which methods may come now and
// where each one moves the session.
class FLUMEN_INTERNAL CRtspState {
public:
    enum State : uint32_t { initial = 0, described = 1, ready = 2, playing = 3, recording = 4, ended = 5 };
    enum SubState : uint32_t { noSetup = 0, firstSetupPending = 1, setupDone = 2 };

    CRtspState() = default;
    ~CRtspState() = default;

    bool check(int method);
    void update(int method);
    bool checkAndUpdate(int method);
    // Whether the state lets the method through, changing nothing.
    bool allows(int method);
    void reset();

    uint32_t getState();
    uint32_t getSubState();
    // Sets ended; false when it already was.
    bool end();
    // The first SETUP was refused: the next one may go through in its place.
    void releaseFirstSetup();

private:
    bool checkLocked(int method);
    void updateLocked(int method);

    uint32_t m_state = initial;
    uint32_t m_subState = noSetup;
    Fundus::CMutex m_lock;
};

struct RtspRequestRecord {
    uint32_t cseq = 0;
    uint32_t status = rtspStatusOk;
    uint32_t method = 10;
    std::string text;
};

// Pending requests, oldest first.
struct FLUMEN_INTERNAL RtspRequestQueue {
    void pushBack(const RtspRequestRecord& record);
    void popFront();
    void clear();

    std::list<RtspRequestRecord> records;
    Fundus::CMutex mutex;
};

} // namespace Ostrel::Flumen
