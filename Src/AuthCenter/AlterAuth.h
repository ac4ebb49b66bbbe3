#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/BasicAuth.h"
#include "AuthCenter/DigestAuth.h"

namespace Ostrel::Flumen {

// Basic or Digest (authType 3): offers both and checks the scheme the
// client answers with.
class FLUMEN_INTERNAL CAlterAuth : public CAuthModule {
public:
    CAlterAuth(uint32_t accountType, const DigestAuthOption* option);

    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override;
    int challenge(const std::string& authDetail, std::string clientAddress) override;
    void setRequest(const char* request, int length) override;
    int setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress) override;
    int reChallenge() override;
    int getUser(std::string& user) override;

    CDigestAuth& digest() { return m_digest; }

private:
    CBasicAuth m_basic;
    CDigestAuth m_digest;
    uint32_t m_chosen = Corsa::authTypeNone; // the module that answered: none, Basic or Digest
};

} // namespace Ostrel::Flumen
