#include "app/DebugConsoleStart.h"

#include "app/ListenerOutcome.h"

#include <Component/Component.h>
#include <Flumen/Debug/INetDebuger.h>
#include <Flumen/InitFlumen.h>

namespace Host {

using namespace Ostrel::Flumen;

namespace {

Component::TComPtr<INetDebuger>& console()
{
    static Component::TComPtr<INetDebuger> instance;
    return instance;
}

} // namespace

void prepareDebugConsole(const HostOptions& options)
{
    if (options.debugPort > 0) initNetDebugerComponentLibrary();
}

void startDebugConsole(const HostOptions& options, StartSummary& summary)
{
    if (options.debugPort <= 0) return;
    console() = Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    // The console listens on loopback only unless the "RemoteDebug" table
    // names an address: it has no login.
    const bool started =
        !console().empty() && console()->StartModule(static_cast<unsigned short>(options.debugPort)) == 0;
    summary.listeners.push_back(listenerOutcome("DEBUG", "--debug-port", options.debugPort, started,
                                                console().empty() ? "no debug console in the library" : ""));
}

void stopDebugConsole()
{
    if (!console().empty()) {
        console()->StopModule();
        console().reset();
    }
}

} // namespace Host
