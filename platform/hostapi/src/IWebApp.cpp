#include "WebApp/IWebApp.h"

#include "HostApiDefaults.h"

namespace WebApp {

const char* IWebApp::IFactory::iid() { return "WebApp"; }
IWebApp::IFactory::~IFactory() = default;
IWebApp::~IWebApp() = default;
bool IWebApp::hostOperation5() { return reserved(); }
bool IWebApp::hostOperation6() { return reserved(); }
bool IWebApp::hostOperation7() { return reserved(); }
bool IWebApp::hostOperation8() { return reserved(); }
bool IWebApp::hostOperation9() { return reserved(); }
bool IWebApp::hostOperation10() { return reserved(); }
bool IWebApp::hostOperation11() { return reserved(); }
int IWebApp::SetPortReuseCallback(NewConnectProc newConnect, ProbeProc probe) { return notImplemented(); }
int IWebApp::SetPortReuseFdCallback(NewFdProc newConnect, ProbeProc probe) { return notImplemented(); }

} // namespace WebApp
