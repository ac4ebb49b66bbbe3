#pragma once

#include "Flumen/Export.h"

#include "Component/ServerInfo.h"
#include "Component/ComPtr.h"
#include "Corsa/RtspServiceTypes.h"
#include "Fundus/Reserved.h"
#include "Fundus/Function.h"
#include "Manager/IUserManager.h"

#include <cstdint>
#include <string>
#include <utility>

namespace Ostrel::Flumen {

// Where a Digest module takes its algorithms from, and which it may offer.
struct DigestAuthOption {
    // The algorithms given here, or the host's account caps (plain or extended).
    enum CapsSource : uint32_t { capsDefault = 0, capsHost = 1, capsHostExtended = 2 };
    uint32_t capsSource = capsDefault; // CapsSource
    uint32_t allowedAlgorithms = 3;  // bits: 1 MD5, 2 SHA-256, 4 SM3
    uint32_t defaultAlgorithms = 1;
    uint8_t strongestFirst = 0;      // 1: challenges in the order SM3, SHA-256, MD5
};

enum DigestAlgorithmBit : uint32_t { digestMd5 = 1, digestSha256 = 2, digestSm3 = 4 };

// Results of IAuthModule::challenge.
enum AuthResult : int {
    authOk = 0,
    authRefused = 1,         // no usable credentials, bad digest, failed login
    authNoRight = 2,         // logged in without the right to the channel
    authNoChannel = 3,       // rights check asked for without channel or stream kind
    authNotReady = 4,        // the device's accounts are not initialised
    authBlocked = 5,         // the account is blocked
    authOnvifStopped = 6,    // ONVIF account while the ONVIF service is stopped
    authNoVoiceRight = 7,    // authorised, but without the voice right
};

// A server session's authentication: the challenges of its 401 replies and
// the check of each Authorization value. Used from one session's callbacks.
class FLUMEN_INTERNAL IAuthModule {
public:
    virtual ~IAuthModule() = default;
    // Results of checkAuth; negative: the module cannot check.
    enum CheckAuthResult : int {
        checkAuthNotNeeded = 0,    // no challenge needed
        checkAuthChallenge = 1,    // count {"WWW-Authenticate", value} pairs written
        checkAuthWholeRequest = 2, // the module takes the whole request text as credentials
    };
    virtual int checkAuth(std::pair<std::string, std::string> headers[3], int& count) = 0;
    // An AuthResult; only authOk (and authNoVoiceRight, which the caller
    // treats as authorised without audio) lets a request through.
    virtual int challenge(const std::string& authDetail, std::string clientAddress) = 0;
    virtual void setRequest(const char* request, int length) = 0;
    virtual void destroy() = 0;
    // peerAddress: the address the Digest module's challenges go to, when a
    // server lets a peer answer over another connection; null otherwise.
    virtual int setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress) = 0;
    virtual int reChallenge() = 0;
    virtual int getUser(std::string& user) = 0;
    FUNDUS_RESERVED_SLOTS(11)
};

// The base of every module and the module that checks nothing.
class FLUMEN_INTERNAL CAuthModule : public IAuthModule {
public:
    enum AccountType : uint32_t { accountOnvif = 0, accountGeneral = 1 };
    enum UrlType : uint32_t { urlLive = 0, urlPlayback = 1, urlUnknown = 2 };

    explicit CAuthModule(uint32_t accountType) : m_account_type(accountType) {}

    // A Corsa::RtspAuthType up to Corsa::authTypeWsse and an AccountType; null for bad
    // arguments. The caller ends the module with destroy().
    static IAuthModule* create(uint32_t authType, uint32_t accountType, const DigestAuthOption* option);
    // The module create() makes for this type checks nothing: every request
    // passes, nobody is named, a re-check passes. A session of such a type
    // holds no module at all.
    static bool checksNothing(uint32_t authType) { return authType == Corsa::authTypeNone; }
    // Corsa::authTypeDigest, Corsa::authTypeWsse, Corsa::authTypeBasic, or Corsa::authTypeUnset for anything else.
    static int getAuthType(const std::string& text);

    int checkAuth(std::pair<std::string, std::string> headers[3], int& count) override;
    int challenge(const std::string& authDetail, std::string clientAddress) override;
    void setRequest(const char* request, int length) override {}
    void destroy() override { delete this; }
    int setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress) override;
    int reChallenge() override;
    int getUser(std::string& user) override { return -1; }

protected:
    // The check of modules that authenticate: the common start, then
    // check(), whose negative result -n becomes code n.
    int runChallenge(const std::string& authDetail, const std::string& clientAddress);
    virtual int check() { return 0; }
    int repeatChallenge(const char* moduleName);

    // The login through the host's "UserManager" and the rights check.
    struct AccountCheck {
        bool onvifPath = false;  // ONVIF service state and "Local.SHA-1"
        bool voiceCheck = false;
        int blockedCode = -1;    // what a blocked account gives
    };
    int checkAccount(Component::ServerInfo& info, const AccountCheck& how);
    // The rights of the account logged in last (checkAccount).
    int checkRights(const AccountCheck& how);

    uint32_t m_account_type;
    std::string m_client_ip;
    uint8_t m_rights_check = 1;
    int32_t m_channel = -1;
    uint32_t m_url_type = urlUnknown;
    std::string m_authDetail;
    // The login of the last successful check: a re-check of the established
    // session asks its rights again without presenting the credentials once
    // more (a nonce may have aged, a WSSE token counts once).
    Component::TComPtr<Manager::IUserManager> m_login;
    AccountCheck m_loginCheck;
};

// checkAuth on module, its challenges joined as HTTP header lines
// ("WWW-Authenticate: value\r\n" each) into lines; checkAuth's result.
FLUMEN_INTERNAL int challengeHeaderLines(IAuthModule& module, std::string& lines);

// The state of the ONVIF service as its procedure reports it.
struct OnvifServiceState {
    bool running = true;
    uint32_t values[4] = {};
    uint64_t wideValues[4] = {};
};
using OnvifServiceProc = Fundus::TFunction1<void, OnvifServiceState&>;

// The RTSP service's ONVIF service procedure (empty: none registered).
FLUMEN_INTERNAL void setOnvifServiceProc(const OnvifServiceProc& proc);
FLUMEN_INTERNAL OnvifServiceProc getOnvifServiceProc();

} // namespace Ostrel::Flumen
