/*
 * Tests the TLS listener against the openssl command line client. The fixture creates a
 * certificate and key in a temporary directory, a test starts the listener on loopback, and the
 * result is judged from the text the client prints. Most tests drive CSslSvr directly on a port
 * chosen by the kernel. One goes through CRtspServiceLoader, which insists on an explicit port.
 */
#include "support/MissingPeer.h"
#include "Rtsp/SSlServer/SslSvr.h"
#include "Rtsp/Server/RtspServiceLoader.h"
#include "Util/ListenSslOptions.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

using namespace Ostrel::Flumen;

namespace {

// Returns standard output and error together and drops the exit status, so callers have to look at
// the text or at the files produced. An empty result can also mean that the command could not be
// launched.
std::string run(const std::string& command)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) {
        return {};
    }
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        out += buffer;
    }
    pclose(pipe);
    return out;
}

class SslListener : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::filesystem::exists("/usr/bin/openssl")) {
            FLUMEN_SKIP_OR_FAIL() << "openssl missing";
        }
        // The pid separates test processes running at once, and the fixture address separates
        // fixtures within one process.
        dir = std::filesystem::temp_directory_path() /
              ("rtsp_ssl_" + std::to_string(::getpid()) + "_" +
               std::to_string(reinterpret_cast<uintptr_t>(this)));
        std::filesystem::create_directories(dir);
        cert = (dir / "cert.pem").string();
        key = (dir / "key.pem").string();
        // With -nodes the key has no password, so the tests using it can leave keyPwd unset; -subj
        // keeps openssl from asking for a name.
        run("/usr/bin/openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
            " -out " + cert);
        ASSERT_TRUE(std::filesystem::exists(cert));
        svr = CSslSvr::create();
        ASSERT_NE(svr, nullptr);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp skipped or failed early, and svr is then still null.
        if (svr != nullptr) {
            svr->stop(true, false);
            svr->Close();
        }
        // Passing an error code keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    int startWith(SslSvrConfig config)
    {
        // Port 0 lets the kernel pick a free port, so the number has to be read back after the
        // start. A result of -1 means that either step failed.
        if (svr->start(config, Tessel::CSockAddrStorage("127.0.0.1", 0)) != 0) {
            return -1;
        }
        Tessel::CSockAddrStorage bound;
        return svr->getLocalAddr(bound) == 0 ? bound.GetPort() : -1;
    }

    std::string handshake(int port, const std::string& extra)
    {
        // The echo gives the client one line and then end of input, so it finishes after the
        // handshake; timeout ends a stuck client after 20 seconds.
        return run("echo | timeout 20 /usr/bin/openssl s_client -connect 127.0.0.1:" + std::to_string(port) + " " +
                   extra);
    }

    std::filesystem::path dir;
    std::string cert;
    std::string key;
    CSslSvr* svr = nullptr;
};

} // namespace

TEST_F(SslListener, HandshakeWithTheConfiguredCertificate)
{
    SslSvrConfig config;
    // The certificate and key can be given through this pair of paths, through certPath and
    // keyPath, or as one file in pemPath; the tests here use all three.
    config.cacertPath = cert;
    config.privkeyPath = key;
    const int port = startWith(config);
    ASSERT_GT(port, 0);
    EXPECT_TRUE(svr->isStarted());
    const std::string out = handshake(port, "-servername localhost");
    EXPECT_NE(out.find("CN = localhost"), std::string::npos) << out;
    EXPECT_NE(out.find("Cipher is"), std::string::npos) << out;
}

TEST_F(SslListener, BannedProtocolVersionIsRefused)
{
    SslSvrConfig config;
    config.certPath = cert;
    config.keyPath = key;
    config.protocolsBan = "TLSv1.3";
    const int port = startWith(config);
    ASSERT_GT(port, 0);
    const std::string banned = handshake(port, "-tls1_3");
    EXPECT_EQ(banned.find("Protocol  : TLSv1.3"), std::string::npos) << banned;
    // The client prints this when no cipher was agreed, meaning that the handshake did not
    // complete.
    EXPECT_NE(banned.find("Cipher is (NONE)"), std::string::npos) << banned;
    // A second handshake on the same listener shows that the ban affects the named version only.
    const std::string allowed = handshake(port, "-tls1_2");
    EXPECT_NE(allowed.find("TLSv1.2"), std::string::npos) << allowed;
}

TEST_F(SslListener, StartWithoutCertificateOrWithBadFilesFails)
{
    EXPECT_EQ(startWith(SslSvrConfig()), -1);
    SslSvrConfig missing;
    missing.pemPath = (dir / "absent.pem").string();
    EXPECT_EQ(startWith(missing), -1);
    EXPECT_FALSE(svr->isStarted());
}

TEST_F(SslListener, ServiceStartsAndStopsItsTlsListener)
{
    CRtspServiceLoader service;
    ListenAddrConfig addr;
    std::strcpy(addr.sslAddrV4, "127.0.0.1");
    addr.sslAddrV6[0] = '\0';
    ASSERT_EQ(service.setConfig(Corsa::RtspSvrConfigListenAddr, &addr), 0);

    SslSvrConfig options;
    options.pemPath = (dir / "both.pem").string();
    run("cat " + cert + " " + key + " > " + options.pemPath);
    // The service refuses 0, although CSslSvr itself accepts it, as startWith shows.
    options.listenPort = 0;
    EXPECT_EQ(service.startSslSvr(options), -1);
    options.listenPort = 70000;
    EXPECT_EQ(service.startSslSvr(options), -1);

    // A port below the ephemeral range and the RTP range (20000-40000), so
    // that no connection or media listener of another test takes it.
    int probe = 0;
    // Starts between 12000 and 19797 and tries up to 200 ports, so it never goes past 19996. Pid
    // 1234 starts at 15702. The port is saved in probe because the loop still increments port
    // after a success.
    for (int tries = 0, port = 12000 + static_cast<int>(::getpid() % 2600) * 3; tries < 200 && probe == 0;
         ++tries, ++port) {
        options.listenPort = port;
        if (service.startSslSvr(options) == 0) {
            probe = port;
        }
    }
    ASSERT_GT(probe, 0);
    EXPECT_TRUE(service.hasListener(IRtspService::listenerTls));
    EXPECT_TRUE(service.sslSvr()->isStarted());
    EXPECT_NE(handshake(probe, "").find("Cipher is"), std::string::npos);
    service.stopListener(IRtspService::listenerTls, true, false);
    EXPECT_FALSE(service.sslSvr()->isStarted());
}

TEST_F(SslListener, PasswordProtectedKeyLoadsOnlyWithItsPassword)
{
    const std::string lockedKey = (dir / "locked.pem").string();
    const std::string lockedCert = (dir / "locked-cert.pem").string();
    run("/usr/bin/openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -aes256 -pass pass:s3cret -out " +
        lockedKey);
    // Signing needs the private key, so openssl must be given the password here as well.
    run("/usr/bin/openssl req -x509 -new -days 1 -subj /CN=locked -key " + lockedKey + " -passin pass:s3cret -out " +
        lockedCert);
    ASSERT_TRUE(std::filesystem::exists(lockedCert));

    SslSvrConfig wrong;
    wrong.certPath = lockedCert;
    wrong.keyPath = lockedKey;
    wrong.keyPwd = "not-it";
    EXPECT_EQ(startWith(wrong), -1);
    // Leaving the password out has to fail just as a wrong one does.
    SslSvrConfig none = wrong;
    none.keyPwd.clear();
    EXPECT_EQ(startWith(none), -1);

    SslSvrConfig right = wrong;
    right.keyPwd = "s3cret";
    // The certificate route wins over a PEM file given as well.
    right.pemPath = (dir / "absent.pem").string();
    // The PEM path names no existing file, so a listener that used it would fail to start, as in
    // StartWithoutCertificateOrWithBadFilesFails.
    const int port = startWith(right);
    ASSERT_GT(port, 0);
    const std::string out = handshake(port, "");
    EXPECT_NE(out.find("CN = locked"), std::string::npos) << out;
}
