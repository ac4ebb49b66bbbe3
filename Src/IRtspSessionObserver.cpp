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

bool IRtspSessionObserver::rev_func28() { return reserved(); }
bool IRtspSessionObserver::rev_func27() { return reserved(); }
bool IRtspSessionObserver::rev_func26() { return reserved(); }
bool IRtspSessionObserver::rev_func25() { return reserved(); }
bool IRtspSessionObserver::rev_func24() { return reserved(); }
bool IRtspSessionObserver::rev_func23() { return reserved(); }
bool IRtspSessionObserver::rev_func22() { return reserved(); }
bool IRtspSessionObserver::rev_func21() { return reserved(); }
bool IRtspSessionObserver::rev_func20() { return reserved(); }
bool IRtspSessionObserver::rev_func19() { return reserved(); }
bool IRtspSessionObserver::rev_func18() { return reserved(); }
bool IRtspSessionObserver::rev_func17() { return reserved(); }
bool IRtspSessionObserver::rev_func16() { return reserved(); }
bool IRtspSessionObserver::rev_func15() { return reserved(); }
bool IRtspSessionObserver::rev_func14() { return reserved(); }
bool IRtspSessionObserver::rev_func13() { return reserved(); }
bool IRtspSessionObserver::rev_func12() { return reserved(); }
bool IRtspSessionObserver::rev_func11() { return reserved(); }
bool IRtspSessionObserver::rev_func10() { return reserved(); }
bool IRtspSessionObserver::rev_func9() { return reserved(); }
bool IRtspSessionObserver::rev_func8() { return reserved(); }
bool IRtspSessionObserver::rev_func7() { return reserved(); }
bool IRtspSessionObserver::rev_func6() { return reserved(); }
bool IRtspSessionObserver::rev_func5() { return reserved(); }
bool IRtspSessionObserver::rev_func4() { return reserved(); }
bool IRtspSessionObserver::rev_func3() { return reserved(); }
bool IRtspSessionObserver::rev_func2() { return reserved(); }
bool IRtspSessionObserver::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
