#pragma once

#include "Flumen/Export.h"

#include "AuthCenter/ProcessSecret.h"
#include "Flumen/IStreamUrlService.h"

namespace Ostrel::Flumen {

// The process's stream-URL token service. Each URL's token is the token
// centre's token followed by "." and a tag that ties it to that URL (an HMAC
// under a key of this process), so a token copied onto another URL is
// refused even while the token centre still accepts it.
class FLUMEN_INTERNAL CStreamUrlService : public IStreamUrlService {
public:
    static CStreamUrlService& instance();

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool getUrl(int protocol, int type, StreamUrlOpt& option, std::vector<std::string>& urls) override;
    bool registerSourceProc(int protocol, int type, SourceProc proc) override;
    bool verifyUrl(std::string& url) override;

    // The text a URL's tag binds: the URL itself; for RTMP its path after
    // the address ("live/1" of "rtmp://host:1935/live/1"); for HTTP-FLV and
    // WebSocket-FLV the request target ("/live/1.flv" of "ws://host/live/1.flv").
    static std::string boundText(int protocol, const std::string& url);
    // The tag of a URL for a token (hexadecimal).
    static std::string urlTag(const std::string& url, const std::string& token);
    // The key of the tags, drawn once per process.
    static const CProcessSecret& tagKey();

private:
    CStreamUrlService() = default;

    static constexpr int protocolCount = 4;
    SourceProc m_procs[protocolCount][3];
};

class FLUMEN_INTERNAL CStreamUrlServiceFactory : public IStreamUrlService::IFactory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &CStreamUrlService::instance(); }
};

} // namespace Ostrel::Flumen
