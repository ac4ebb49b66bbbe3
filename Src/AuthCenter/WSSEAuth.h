#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/AuthModule.h"

namespace Ostrel::Flumen {

// WSSE UsernameToken (authType 4): the token's values go to the host's
// login, which knows the secret and judges the digest.
class FLUMEN_INTERNAL CWSSEAuth : public CAuthModule {
public:
    explicit CWSSEAuth(uint32_t accountType) : CAuthModule(accountType) {}

    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override;
    int challenge(const std::string& authDetail, std::string clientAddress) override;
    int reChallenge() override { return repeatChallenge("WSSE"); }
    int getUser(std::string& user) override;

protected:
    int check() override;

private:
    std::string m_username, m_passwordDigest, m_created, m_nonce;
};

} // namespace Ostrel::Flumen
