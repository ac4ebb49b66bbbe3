#include "AuthCenter/StreamUrlService.h"

#include "AuthCenter/DigestHash.h"
#include "Component/Component.h"
#include "ComponentStep.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"
#include "SecurityUnit/ITokenCenter.h"
#include "Util/LogRedact.h"

#include <cstdio>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

const char tokenMark[] = ";token=";
constexpr size_t tagLength = 32;

Component::TComPtr<SecurityUnit::ITokenCenter> tokenCenter()
{
    return Component::getComponentInstance<SecurityUnit::ITokenCenter>(Component::ClassID::local,
                                                                        Component::ServerInfo::none);
}

// The folder form "<folder>/*" of a URL's bound text: a token tagged for it
// covers every name directly in that folder (the host's recordings, which
// come and go while it runs), nothing below it and no dot segment.
std::string folderForm(const std::string& bare)
{
    const size_t slash = bare.rfind('/');
    if (slash == std::string::npos || slash + 1 >= bare.size()) return std::string();
    const std::string name = bare.substr(slash + 1);
    if (name == "." || name == ".." || name == IStreamUrlService::anyName) return std::string();
    return bare.substr(0, slash + 1) + IStreamUrlService::anyName;
}

} // namespace

CStreamUrlService& CStreamUrlService::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CStreamUrlService* const service = new CStreamUrlService();
    return *service;
}

Fundus::CVersion CStreamUrlService::getVersion()
{
    return Fundus::CVersion("StreamUrlService", 1, 0, 0, "", __DATE__);
}

const CProcessSecret& CStreamUrlService::tagKey()
{
    static const CProcessSecret key;
    return key;
}

std::string CStreamUrlService::urlTag(const std::string& url, const std::string& token)
{
    std::string mac = hmacSha256Hex(tagKey().bytes(), CProcessSecret::size, token + "\n" + url);
    mac.resize(std::min(mac.size(), tagLength));
    return mac;
}

std::string CStreamUrlService::boundText(int protocol, const std::string& url)
{
    if (protocol != protocolRtmp && protocol != protocolFlv && protocol != protocolWebRtc) return url;
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return url;
    const size_t path = url.find('/', scheme + 3);
    if (path == std::string::npos) return std::string();
    return url.substr(protocol == protocolFlv ? path : path + 1);
}

bool CStreamUrlService::registerSourceProc(int protocol, int type, SourceProc proc)
{
    if (protocol < 0 || protocol >= protocolCount || type < 0 || type > 2) {
        FLUMEN_LOG(logError, "[%p], args invalid, protocol:%d, type:%d \n", static_cast<void*>(this), protocol, type);
        return false;
    }
    m_procs[protocol][type] = proc;
    return true;
}

bool CStreamUrlService::getUrl(int protocol, int type, StreamUrlOpt& option, std::vector<std::string>& urls)
{
    void* self = this;
    if (protocol < 0 || protocol >= protocolCount || type < 0 || type > 2) {
        FLUMEN_LOG(logError, "[%p], args invalid, protocol:%d, type:%d \n", self, protocol, type);
        return false;
    }
    if (m_procs[protocol][type].empty()) {
        FLUMEN_LOG(logError, "[%p], getUrl failed, sourceproc is null, protocol:%d, type:%d \n", self, protocol, type);
        return false;
    }
    std::vector<std::string> sources;
    if (!m_procs[protocol][type](protocol, type, option, sources)) {
        FLUMEN_LOG(logError, "[%p], get source url failed, protocol:%d, type:%d \n", self, protocol, type);
        return false;
    }
    const int userId = Component::IClient::getCurrentUserID();
    auto client = Component::getComponentInstance<Component::IClient>(Component::ClassID::local,
                                                                       Component::ServerInfo::none, userId);
    if (!client) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Component::IClient> failed, userid:%d \n", self, userId);
        return false;
    }
    if (option.channel < 1) {
        FLUMEN_LOG(logError, "[%p], args invalid, channel:%d \n", self, option.channel);
        FLUMEN_LOG(logError, "[%p], getAuthorityString failed. \n", self);
        return false;
    }
    char right[20];
    std::snprintf(right, sizeof right, type == 0 ? "Monitor_%02d" : "Replay_%02d", option.channel);
    if (!client->checkAuthorityString(right)) {
        FLUMEN_LOG_LIMITED(logError, "[%p], checkAuthorityString failed, authstring:%s \n", self,
                           redactForLog(right).c_str());
        return false;
    }
    Component::ServerInfo login{};
    bool got = client.get()->getServerInfo(login);
    if (!got || !login.userName || !login.clientAddress) {
        FLUMEN_LOG(logError,
                   "[%p], getComponentInstance<Component::IClient> failed, ret: %d, userName: %p, clientAddress: %p \n",
                   self, got ? 1 : 0, static_cast<const void*>(login.userName),
                   static_cast<const void*>(login.clientAddress));
        return false;
    }
    auto center = tokenCenter();
    if (!center) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Component::ITokenCenter> failed. \n", self);
        return false;
    }
    if (!tagKey().ready()) {
        FLUMEN_LOG(logError, "[%p], no stream url without its tag key\n", self);
        return false;
    }
    SecurityUnit::TokenUser user{};
    std::strncpy(user.userName, login.userName, 63);
    std::strncpy(user.loginAddress, login.clientAddress, 46);
    user.kind = SecurityUnit::TokenUser::kindStreamUrl;
    SecurityUnit::TokenParam param{};
    param.lifetime = 60;
    param.uses = 1;
    std::string token;
    // The token is made in the name of the user who asks.
    Component::CComponentHelper::setAsCurrentUser(client.get());
    bool made = center.get()->createToken(user, param, token);
    if (!made || token.empty()) {
        FLUMEN_LOG(logError, "[%p], createToken failed, ret:%d, user:%s, addr:%s \n", self, made ? 1 : 0,
                   redactForLog(user.userName).c_str(), redactForLog(user.loginAddress).c_str());
        return false;
    }
    for (const std::string& url : sources) {
        urls.push_back(url + tokenMark + token + "." + urlTag(boundText(protocol, url), token));
        FLUMEN_LOG(logDebug, "[%p], stream url: %s \n", self, redactUrlForLog(url).c_str());
    }
    return true;
}

bool CStreamUrlService::verifyUrl(std::string& url)
{
    void* self = this;
    size_t at = url.rfind(tokenMark);
    if (at == std::string::npos) {
        FLUMEN_LOG_LIMITED(logError, "[%p], url has no token string. \n", self);
        return false;
    }
    const std::string bare = url.substr(0, at);
    const std::string text = url.substr(at + sizeof tokenMark - 1);
    size_t dot = text.rfind('.');
    std::string token = dot == std::string::npos ? text : text.substr(0, dot);
    std::string tag = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    auto center = tokenCenter();
    if (!center) {
        FLUMEN_LOG(logError, "[%p], getComponentInstance<Component::ITokenCenter> failed. \n", self);
        return false;
    }
    const std::string folder = folderForm(bare);
    const bool tagged = tagKey().ready() && (sameSecret(tag, urlTag(bare, token)) ||
                                             (!folder.empty() && sameSecret(tag, urlTag(folder, token))));
    if (token.empty() || !tagged || !center->verifyToken(token.c_str())) {
        FLUMEN_LOG_LIMITED(logError, "[%p], verifyToken refused \n", self);
        return false;
    }
    url = bare;
    FLUMEN_LOG(logInfo, "[%p], verifyToken success \n", self);
    return true;
}

} // namespace Ostrel::Flumen

void initStreamUrlServiceComponent()
{
    static Ostrel::Flumen::CStreamUrlServiceFactory factory;
    Ostrel::Flumen::registerComponentStep("initStreamUrlServiceComponent", factory,
                                          Ostrel::Flumen::IStreamUrlService::IFactory::iid());
}
