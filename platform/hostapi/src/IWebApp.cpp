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
bool IWebApp::rev_func23() { return reserved(); }
bool IWebApp::rev_func22() { return reserved(); }
bool IWebApp::rev_func21() { return reserved(); }
bool IWebApp::rev_func20() { return reserved(); }
bool IWebApp::rev_func19() { return reserved(); }
bool IWebApp::rev_func18() { return reserved(); }
bool IWebApp::rev_func17() { return reserved(); }
bool IWebApp::rev_func16() { return reserved(); }
bool IWebApp::rev_func15() { return reserved(); }
bool IWebApp::rev_func14() { return reserved(); }
bool IWebApp::rev_func13() { return reserved(); }
bool IWebApp::rev_func12() { return reserved(); }
bool IWebApp::rev_func11() { return reserved(); }
bool IWebApp::rev_func10() { return reserved(); }
bool IWebApp::rev_func9() { return reserved(); }
bool IWebApp::rev_func8() { return reserved(); }
bool IWebApp::rev_func7() { return reserved(); }
bool IWebApp::rev_func6() { return reserved(); }
bool IWebApp::rev_func5() { return reserved(); }
bool IWebApp::rev_func4() { return reserved(); }
bool IWebApp::rev_func3() { return reserved(); }
bool IWebApp::rev_func2() { return reserved(); }
bool IWebApp::rev_func1() { return reserved(); }

} // namespace WebApp
