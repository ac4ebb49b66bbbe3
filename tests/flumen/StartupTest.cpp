/*
 * Checks how the library's components are registered, looked up and removed, and how its top-level
 * object answers while no service runs. The factories and the top-level object belong to the whole
 * process, so tests in one process share them. What depends on a fresh process, or on what happens
 * during exit, runs in a child started by a death test, which reports through its exit code and
 * stderr. The remaining tests call the objects directly and look mainly at refusals: return
 * values, outputs left alone and the last error.
 */
#include "Component/Component.h"
#include "Flumen.h"
#include "Flumen/Debug/INetDebuger.h"
#include "Flumen/ICapacitySet.h"
#include "Flumen/IFlumen.h"
#include "Flumen/InitFlumen.h"
#include "Fundus/Error.h"
#include "HostFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

using namespace Ostrel::Flumen;

namespace {

// Looks a factory up by name and reports only whether there was one. The client filled in by the
// lookup is released before returning, and the factory pointer is compared with null but not used.
bool registered(const char* name)
{
    Component::IClient* client = nullptr;
    Component::IFactoryUnknown* factory = Component::CComponentHelper::getComponentFactory(
        name, Component::ClassID::local, Component::ServerInfo::none, client);
    Component::CComponentHelper::release(client);
    return factory != nullptr;
}

// One list serves both the check after registration and the check at exit, so a component added
// here is covered by both.
const char* const libraryComponents[] = {"Flumen", "Flumen::CapacitySet", "INetDebuger"};

// Runs after the library's exit handlers (it is registered before them).
void checkUnregisteredAtExit()
{
    for (const char* name : libraryComponents) {
        if (registered(name)) {
            std::fprintf(stderr, "%s still registered\n", name);
            // An exit handler must not call std::exit again, which is undefined, so _Exit ends the
            // process at once. Code 3 then replaces the 0 that the parent expects.
            std::_Exit(3);
        }
    }
    // FactoriesLeaveAtExit looks for this text, so a child that exits with 0 without having run
    // the check does not pass.
    std::fprintf(stderr, "all factories gone\n");
}

// Exit handlers run in the reverse of the order in which they were queued. The three steps below
// therefore unwind as library handlers first, then the check, then the registry, which the check
// still needs for its lookups.
void registerThenExit()
{
    registered("Flumen");  // the registry exists before the check is queued
    std::atexit(&checkUnregisteredAtExit);
    initFlumenComponentLibrary();
    initFlumenCapacitySetComponent();
    initNetDebugerComponentLibrary();
    // Without this the check at exit could pass simply because nothing was ever registered; code 2
    // tells that case apart from code 3.
    for (const char* name : libraryComponents) {
        if (!registered(name)) {
            std::_Exit(2);
        }
    }
    // Has to be std::exit: _Exit would skip the handlers this child exists to run.
    std::exit(0);
}

// Runs in a child process, so the host and what gets installed on it do not reach the other tests.
// Each failed step has its own exit code, from 2 to 4.
void portSharingInstalledOnWebApp()
{
    TestHost host;
    // The host's components are registered before the top-level object is created, because the
    // install on the web app is expected to have happened by the time createFlumenObject returns.
    host.registerAll();
    IFlumen* flumen = createFlumenObject();
    if (host.components().webApp().installedCount() != 1) {
        std::_Exit(2);
    }
    Memory::TSharedPtr<Tessel::CSock> none;
    if (static_cast<CFlumen*>(flumen)->AddNewWebConnect(none, "x", 1) != -1) {
        std::_Exit(3);
    }
    // Not the RTSP service's bytes while it runs nothing: the host keeps them.
    if (host.components().webApp().offer(none, "GET / HTTP/1.1\r\n\r\n", 18) != -1) {
        std::_Exit(4);
    }
    // Ends at once, with no destructors or exit handlers, so the code reflects only the checks
    // above.
    std::_Exit(0);
}

} // namespace

TEST(Startup, RegistersOnceAndHandsOutOneTopLevelObject)
{
    initFlumenComponentLibrary();
    initFlumenComponentLibrary();  // logs again, registers nothing more
    initFlumenServerComponent();
    ASSERT_TRUE(registered("Flumen"));

    // Pointer identity is the point here: a second call and the component factory must both lead
    // to this same object.
    IFlumen* flumen = createFlumenObject();
    ASSERT_NE(flumen, nullptr);
    EXPECT_EQ(createFlumenObject(), flumen);
    auto viaFactory = Component::getComponentInstance<IFlumen>(Component::ClassID::local, Component::ServerInfo::none);
    ASSERT_TRUE(viaFactory);
    EXPECT_EQ(viaFactory.get(), flumen);
    EXPECT_EQ(flumen->getVersion().getName(), "Flumen");
    EXPECT_TRUE(flumen->getVersion().getRevText().empty());
}

TEST(Startup, FactoriesLeaveAtExit)
{
    // The threadsafe style starts the test program anew for the child. A plain fork would inherit
    // the factories and exit handlers of earlier tests, and the order set up in registerThenExit
    // would no longer hold.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(registerThenExit(), ::testing::ExitedWithCode(0), "all factories gone");
}

TEST(Startup, TopLevelObjectInstallsPortSharing)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches whatever is on stderr, so the exit code alone decides.
    EXPECT_EXIT(portSharingInstalledOnWebApp(), ::testing::ExitedWithCode(0), "");
}

TEST(TopLevelObject, AnswersNotStartedWhileNoServiceRuns)
{
    IFlumen& flumen = *createFlumenObject();
    // The probe needs only the plain listener's rule, which exists from the
    // service's construction; hand-overs need a running service.
    EXPECT_EQ(flumen.IsRtspRequest("OPTIONS rtsp://a/ RTSP/1.0\r\n\r\n", 30), 0);
    EXPECT_EQ(flumen.AddNewConnect(7, "x", 1), -1);
    Corsa::ReuseSessionOption reuse;
    EXPECT_EQ(flumen.AddNewConnect(7, "x", 1, &reuse), -1);
    EXPECT_FALSE(flumen.StartOxtsSvr(9000));
    EXPECT_FALSE(flumen.StartQuicSvr(9000, Json::Value()));
    EXPECT_FALSE(flumen.setConfig(static_cast<Corsa::rtsp_svr_config_t>(3), &reuse));

    // A marker value: the four refused queries all receive it, and the one check after them shows
    // that none wrote to it.
    Json::Value out("untouched");
    EXPECT_EQ(flumen.GetStatisticInfo(static_cast<cstream_socket_type>(4), out), -1);
    EXPECT_EQ(flumen.GetStatisticInfo(cstreamSocketTls, out), -1);
    EXPECT_EQ(flumen.GetStatisticInfo(out), -1);
    EXPECT_EQ(flumen.GetStatisticInfoDetail(cstreamSocketRtsp, out), -1);
    EXPECT_EQ(out.asString(), "untouched");

    // Stopping what does not run is not an error ...
    EXPECT_TRUE(flumen.StopSSLSvr(true));
    EXPECT_TRUE(flumen.StopOxtsSvr(false));
    EXPECT_TRUE(flumen.StopQuicSvr(false));
    EXPECT_TRUE(flumen.StopSvrEx(true, false));
    EXPECT_EQ(flumen.StopSvr(true), 0);
    EXPECT_TRUE(flumen.UpdateSession(Json::Value(), Json::Value()));
    // ... but stopping a session that nobody had reports failure.
    int key = 5;
    EXPECT_FALSE(flumen.StopSessionEx(0, &key, sizeof(key)));
    EXPECT_FALSE(flumen.StopSession(0, 5, nullptr));
    EXPECT_FALSE(flumen.StopSession(1, 5, nullptr));

    int references = 7;
    char source[] = "source";
    EXPECT_FALSE(flumen.GetStaticInfo(Corsa::RtspStaticConfigDataSrcRef, source, &references));
    EXPECT_FALSE(flumen.GetStaticInfo(Corsa::RtspStaticConfigDataSrcRef, nullptr, &references));
    EXPECT_FALSE(flumen.GetStaticInfo(static_cast<Corsa::rtsp_static_config_t>(1), source, &references));

    EXPECT_EQ(flumen.AddUrlAlias(-1, 0, "a", 0), -1);
    EXPECT_EQ(flumen.AddUrlAlias(1, -1, "a", 0), -1);
    EXPECT_EQ(flumen.AddUrlAlias(1, 0, nullptr, 0), -1);
    // The same text is accepted for two different pairs of numbers, so it need not be unique
    // across them.
    EXPECT_EQ(flumen.AddUrlAlias(1, 0, "a", 0), 0);
    EXPECT_EQ(flumen.AddUrlAlias(2, 1, "a", 0), 0);
    EXPECT_EQ(flumen.SetFrameStatParm(0, nullptr), 0);

    EXPECT_EQ(flumen.StartSSLSvr(nullptr, 443), -1);
    EXPECT_FALSE(flumen.StartSSLSvr(Json::Value(Json::objectValue)));

    std::string uri;
    // Cleared first, so that errReserved must come from the call below and not from an earlier
    // one.
    Fundus::setLastError(0);
    EXPECT_FALSE(flumen.getStreamUri(1, uri));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
    Fundus::setLastError(0);
    EXPECT_FALSE(flumen.rev_func1());
    EXPECT_FALSE(flumen.rev_func6());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}

TEST(TopLevelObject, ReadsTheSslObject)
{
    Json::Value config;
    // A reference into config: the changes made in the loop reach the reader without building the
    // object again.
    Json::Value& ssl = config["Ssl"];
    ssl["Listen"] = 8443;
    ssl["PemPath"] = "/etc/cert.pem";
    ssl["CertPath"] = "/etc/c.pem";  // without "KeyPath": neither is taken
    ssl["CacertPath"] = "/etc/ca.pem";
    ssl["PrivkeyPath"] = "/etc/key.pem";
    ssl["KeyPwd"] = 5;  // not a text
    struct Case {
        Json::Value reuse;
        Json::Value timeout;
        int expectedReuse;
        int expectedTimeout;
    };
    // Timeouts 1 and 60 are taken, 0 and 61 fall back to 10; reuse 3 and -1 fall back to 0. The
    // texts "1" and "20" fall back too, although as numbers both would be in range.
    const Case cases[] = {
        {2, 60, 2, 60}, {0, 1, 0, 1}, {3, 0, 0, 10}, {-1, 61, 0, 10}, {"1", "20", 0, 10},
    };
    for (const Case& c : cases) {
        ssl["SessionReuse"] = c.reuse;
        ssl["RequestTimeOut"] = c.timeout;
        // A new object each time, so a fallback is seen as such and not as a value left by the
        // previous case.
        SslSvrConfig out;
        ASSERT_TRUE(readSslSvrConfig(config, out));
        EXPECT_EQ(out.sessionReuse, c.expectedReuse);
        EXPECT_EQ(out.requestTimeOut, c.expectedTimeout);
        EXPECT_EQ(out.listenPort, 8443);
        EXPECT_EQ(out.pemPath, "/etc/cert.pem");
        EXPECT_TRUE(out.certPath.empty());
        EXPECT_TRUE(out.keyPath.empty());
        EXPECT_EQ(out.cacertPath, "/etc/ca.pem");
        EXPECT_EQ(out.privkeyPath, "/etc/key.pem");
        EXPECT_TRUE(out.keyPwd.empty());
    }
    // An absent "Ssl" and one that is not an object both make the reader return false, unlike a
    // bad single value, which only falls back.
    SslSvrConfig out;
    EXPECT_FALSE(readSslSvrConfig(Json::Value(Json::objectValue), out));
    Json::Value notObject;
    notObject["Ssl"] = "x";
    EXPECT_FALSE(readSslSvrConfig(notObject, out));
}

TEST(Startup, NetDebugerComponentIsOnePerProcess)
{
    initNetDebugerComponentLibrary();
    auto console = Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    ASSERT_TRUE(console);
    auto again = Component::getComponentInstance<INetDebuger>(Component::ClassID::local, Component::ServerInfo::none);
    EXPECT_EQ(console.get(), again.get());
    EXPECT_EQ(console->getVersion().getName(), "CNetDebuger");
    // An empty callback is refused even with a usable name, and removing a name that was never
    // added fails as well.
    EXPECT_EQ(console->registerCmd(INetDebuger::CmdProc(), "x", nullptr), -1);
    EXPECT_EQ(console->unregisterCmd("never"), -1);
    Fundus::setLastError(0);
    EXPECT_FALSE(console->rev_func28());
    EXPECT_EQ(Fundus::getLastError(), Fundus::errReserved);
}
