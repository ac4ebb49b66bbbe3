#include "app/DebugConsoleStart.h"

#include "system/PortProbe.h"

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
    StartListener listener{"DEBUG", "--debug-port", options.debugPort, false, std::string()};
    console() = Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    if (console().empty()) {
        listener.why = "no debug console in the library";
    } else {
        // The console listens on loopback only unless the "RemoteDebug"
        // table names an address: it has no login.
        listener.started = console()->StartModule(static_cast<unsigned short>(options.debugPort)) == 0;
        if (!listener.started) listener.why = whyPortUnusable(options.debugPort);
    }
    summary.listeners.push_back(listener);
}

void stopDebugConsole()
{
    if (!console().empty()) {
        console()->StopModule();
        console().reset();
    }
}

} // namespace Host
