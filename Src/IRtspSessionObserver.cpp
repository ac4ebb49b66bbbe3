/*
 * Answers for a session observer that supplies no operations of its own: the bool ones return
 * reserved(), the int ones notImplemented(), and the objects passed by reference are left
 * unchanged.
 */
#include "Flumen/IRtspSessionObserver.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* IRtspSessionObserver::IFactory::iid() { return "Flumen::RtspSessionObserver"; }
IRtspSessionObserver::IFactory::~IFactory() = default;

IRtspSessionObserver::~IRtspSessionObserver() = default;

bool IRtspSessionObserver::flowSubscription(FlowSubscribe&) { return reserved(); }
int IRtspSessionObserver::notifyFlowInfo(FlowInfo&) { return notImplemented(); }
int IRtspSessionObserver::getNotifyStrategy(Corsa::FlowNotifyStrategy&) { return notImplemented(); }
bool IRtspSessionObserver::onSessionSdp(SessionInfo&, Corsa::CSdpParser&) { return reserved(); }

} // namespace Ostrel::Flumen
