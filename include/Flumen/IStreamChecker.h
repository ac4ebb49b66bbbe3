#pragma once

#include "Component/IUnknown.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

namespace Ostrel::Flumen {

// A per-session watchdog that the host implements (component
// "IStreamChecker"): it tells a client session when its stream has stopped
// flowing. The library ships only this interface; an unimplemented
// operation sets the last error 0x10030010 and fails.
//
// What a client session does with it: startCheck with its time-out procedure
// when the keep-alive starts; consumeStream per received frame; pauseCheck /
// resumeCheck around PAUSE and PLAY; stopCheck when it closes. A checker
// whose stopCheck answered 0 or more must afterwards post message 1 to the
// session's handler id from the handler whose id getTimerId returns: the
// session waits for that before it ends.
// Calls come from the session's reactor threads and from setConfig.
class FLUMEN_API IStreamChecker : public Component::IUnknown {
public:
    // Called with any pointer once the stream has been silent for the time-out.
    using TimeoutProc = Fundus::TFunction1<void, void*>;

    class FLUMEN_API IFactory : public Component::IFactoryUnknown {
    public:
        static const char* iid();
        ~IFactory() override;
        using Component::IFactoryUnknown::create;
        // sessionId: the client session's reactor handler id; timeout in seconds.
        virtual IStreamChecker* create(int sessionId, int timeout) = 0;
    };

    IStreamChecker() = default;
    IStreamChecker(const IStreamChecker&) = default;
    IStreamChecker& operator=(const IStreamChecker&) = default;

    virtual int startCheck(TimeoutProc proc);
    virtual int pauseCheck();
    virtual int resumeCheck();
    virtual int stopCheck();
    virtual int consumeStream();
    virtual int getTimerId();
    FUNDUS_RESERVED_SLOTS(26)
};

} // namespace Ostrel::Flumen
