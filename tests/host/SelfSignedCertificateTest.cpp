/*
 * Makes a TLS identity with ensureSelfSignedPem and has the openssl program judge the file: its
 * signature, host names, key type and fingerprint. The checks search the program's text, which
 * run() brings back. The second test takes the failing path, where the target folder does not
 * exist.
 */
#include "support/MissingPeer.h"
#include "device/SelfSignedCertificate.h"
#include "support/TestMedia.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string run(const std::string& command)
{
    std::string out;
    // popen reads stdout only, so stderr is folded in; openssl's complaints then show up in the
    // failure messages. If popen fails the text is empty and the searches find nothing.
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

} // namespace

// The identity verifies as itself for localhost and 127.0.0.1, only its
// owner may read it, and a second start keeps it.
TEST(SelfSignedCertificate, MadeOnceOwnerOnlyAndValidForLocalhost)
{
    if (std::system("command -v openssl >/dev/null 2>&1") != 0)
        FLUMEN_SKIP_OR_FAIL() << "openssl program missing";
    TestSupport::CTempFolder folder("self-signed");
    const std::string pem = folder.file("tls-identity.pem");
    std::string error;
    ASSERT_TRUE(Host::ensureSelfSignedPem(pem, error)) << error;
    EXPECT_EQ(fs::status(pem).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A self-signed certificate is its own issuer, so the same file serves as CA and as the
    // certificate under test.
    EXPECT_NE(run("openssl verify -CAfile " + pem + " " + pem).find(": OK"), std::string::npos);
    const std::string hosts = run("openssl x509 -in " + pem + " -noout -checkhost localhost -checkip 127.0.0.1");
    EXPECT_NE(hosts.find("Hostname localhost does match"), std::string::npos) << hosts;
    EXPECT_NE(hosts.find("IP 127.0.0.1 does match"), std::string::npos) << hosts;
    EXPECT_NE(run("openssl pkey -in " + pem + " -noout -text").find("P-256"), std::string::npos);

    const auto madeAt = fs::last_write_time(pem);
    const std::string first = run("openssl x509 -in " + pem + " -noout -fingerprint -sha256");
    ASSERT_TRUE(Host::ensureSelfSignedPem(pem, error)) << error;
    EXPECT_EQ(fs::last_write_time(pem), madeAt);
    // The fingerprint backs up the file time, which could miss a quick rewrite.
    EXPECT_EQ(run("openssl x509 -in " + pem + " -noout -fingerprint -sha256"), first);
}

TEST(SelfSignedCertificate, UnwritableFolderIsReported)
{
    std::string error;
    EXPECT_FALSE(Host::ensureSelfSignedPem("/nonexistent-folder/tls-identity.pem", error));
    EXPECT_FALSE(error.empty());
}
