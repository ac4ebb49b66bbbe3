// The default bodies of the host's stream checker: a checker that overrides
// nothing fails every call with the reserved-operation error.
#include "Flumen/IStreamChecker.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

int unsupported()
{
    Fundus::setLastError(Fundus::errReserved);
    return -1;
}

} // namespace

const char* IStreamChecker::IFactory::iid() { return "IStreamChecker"; }
IStreamChecker::IFactory::~IFactory() = default;

int IStreamChecker::startCheck(TimeoutProc proc) { return unsupported(); }
int IStreamChecker::pauseCheck() { return unsupported(); }
int IStreamChecker::resumeCheck() { return unsupported(); }
int IStreamChecker::stopCheck() { return unsupported(); }
int IStreamChecker::consumeStream() { return unsupported(); }
int IStreamChecker::getTimerId() { return unsupported(); }

} // namespace Ostrel::Flumen
