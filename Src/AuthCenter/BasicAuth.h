#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/AuthModule.h"

namespace Ostrel::Flumen {

// Basic authentication (authType 1): the user name and password of an
// Authorization value (or an "authbasic=" query value) go to the host's
// login; then the channel right is checked.
class FLUMEN_INTERNAL CBasicAuth : public CAuthModule {
public:
    explicit CBasicAuth(uint32_t accountType);

    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override;
    int challenge(const std::string& authDetail, std::string clientAddress) override;
    void setRequest(const char* request, int length) override;
    int reChallenge() override { return repeatChallenge("Basic"); }
    int getUser(std::string& user) override;

protected:
    int check() override;

private:
    uint8_t m_loginType = Component::ServerInfo::loginPlain;
    std::string m_user;
};

} // namespace Ostrel::Flumen
