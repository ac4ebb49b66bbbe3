#include "Flumen/ISessionTracer.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ISessionTracer::IFactory::iid() { return "ISessionTracer"; }
ISessionTracer::IFactory::~IFactory() = default;
Component::IUnknown* ISessionTracer::IFactory::create(SessionTracerKey) { return nullptr; }

ISessionTracer::~ISessionTracer() = default;

int ISessionTracer::Trace(TraceEvent, const Json::Value&) { return notImplemented(); }

bool ISessionTracer::rev_func31() { return reserved(); }
bool ISessionTracer::rev_func30() { return reserved(); }
bool ISessionTracer::rev_func29() { return reserved(); }
bool ISessionTracer::rev_func28() { return reserved(); }
bool ISessionTracer::rev_func27() { return reserved(); }
bool ISessionTracer::rev_func26() { return reserved(); }
bool ISessionTracer::rev_func25() { return reserved(); }
bool ISessionTracer::rev_func24() { return reserved(); }
bool ISessionTracer::rev_func23() { return reserved(); }
bool ISessionTracer::rev_func22() { return reserved(); }
bool ISessionTracer::rev_func21() { return reserved(); }
bool ISessionTracer::rev_func20() { return reserved(); }
bool ISessionTracer::rev_func19() { return reserved(); }
bool ISessionTracer::rev_func18() { return reserved(); }
bool ISessionTracer::rev_func17() { return reserved(); }
bool ISessionTracer::rev_func16() { return reserved(); }
bool ISessionTracer::rev_func15() { return reserved(); }
bool ISessionTracer::rev_func14() { return reserved(); }
bool ISessionTracer::rev_func13() { return reserved(); }
bool ISessionTracer::rev_func12() { return reserved(); }
bool ISessionTracer::rev_func11() { return reserved(); }
bool ISessionTracer::rev_func10() { return reserved(); }
bool ISessionTracer::rev_func9() { return reserved(); }
bool ISessionTracer::rev_func8() { return reserved(); }
bool ISessionTracer::rev_func7() { return reserved(); }
bool ISessionTracer::rev_func6() { return reserved(); }
bool ISessionTracer::rev_func5() { return reserved(); }
bool ISessionTracer::rev_func4() { return reserved(); }
bool ISessionTracer::rev_func3() { return reserved(); }
bool ISessionTracer::rev_func2() { return reserved(); }
bool ISessionTracer::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
