/*
 * Makes the certificate files for the TLS tests by running the openssl program in a fresh
 * temporary folder, which lives as long as the TestPki object. Failure is reported through ok and
 * not by throwing, so a caller checks it before using the paths.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace TesselTest {

inline bool haveOpenssl()
{
    return std::system("command -v openssl >/dev/null 2>&1") == 0;
}

// A throw-away CA and a server certificate for localhost / 127.0.0.1,
// made with the openssl program in a temporary folder.
struct TestPki {
    std::string dir, caCert, serverCert, serverKey, serverFull, serverKeyEncrypted;
    std::string keyPassword = "test-only-pass";
    bool ok = false;

    TestPki()
    {
        char tmpl[] = "/tmp/tessel-pki-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        dir = tmpl;
        caCert = dir + "/ca.pem";
        serverCert = dir + "/server.pem";
        serverKey = dir + "/server.key";
        serverFull = dir + "/server-full.pem";
        serverKeyEncrypted = dir + "/server-enc.key";
        std::string d = dir;
        // Joined with && so that one failing step fails the whole chain; cd comes first because
        // the later file names are relative.
        std::string cmd =
            "cd " + d + " && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout ca.key -out ca.pem -days 2 -subj /CN=TesselTestCA && "
            "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
            "-keyout server.key -out server.csr -subj /CN=localhost && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out server.pem -days 2 -extfile ext.cnf && "
            "cat server.pem server.key > server-full.pem && "
            "openssl pkey -in server.key -aes256 -passout pass:" + keyPassword + " -out server-enc.key";
        // The parentheses put the whole chain under one redirection.
        ok = std::system(("(" + cmd + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~TestPki()
    {
        // dir stays empty when mkdtemp failed, and then there is nothing to remove.
        if (!dir.empty())
            std::system(("rm -rf " + dir).c_str());
    }
};

} // namespace TesselTest
