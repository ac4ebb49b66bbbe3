/*
 * Gives the tracer interface and its factory default bodies: the base create yields no tracer, the
 * base Trace returns notImplemented's result.
 */
#include "Flumen/ISessionTracer.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ISessionTracer::IFactory::iid() { return "ISessionTracer"; }
ISessionTracer::IFactory::~IFactory() = default;
Component::IUnknown* ISessionTracer::IFactory::create(SessionTracerKey) { return nullptr; }

ISessionTracer::~ISessionTracer() = default;

int ISessionTracer::Trace(TraceEvent, const Json::Value&) { return notImplemented(); }

} // namespace Ostrel::Flumen
