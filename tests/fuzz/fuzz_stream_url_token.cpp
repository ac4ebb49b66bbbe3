// The stream-URL token check as the servers use it: a URL or stream name
// as a peer sends it (RTSP URL, RTMP stream name, HTTP-FLV request target,
// WebRTC stream URL) through the service's verifyUrl, against the sample
// host's token centre.
//
// Input: one settings byte, then text.
//   bits 0-1: the protocol whose URLs are issued and checked
//   bits 2-3: 0 the text is the URL as sent;
//             1 the text is "url\ntoken": the token carries the right tag
//               for the URL, so the check reaches the token centre with a
//               token it never issued;
//             2 and 3: the text is "url\nsuffix": a token is issued for the
//               URL, and the URL as the server sees it is checked with the
//               suffix appended, then without.
// What must hold: a URL that passes comes back without its token part; a
// token never issued is refused; an issued RTSP URL passes once.
#include "FuzzDrive.h"
#include "fuzz_host_accounts.h"

#include "AuthCenter/StreamUrlService.h"
#include "Component/Component.h"
#include "Manager/IUserManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace Ostrel::Flumen;

void initStreamUrlServiceComponent();

namespace {

const char tokenMark[] = ";token=";

// The URLs the host would list for a channel: the one the input names.
struct CLister {
    std::string url;
    bool list(int, int, IStreamUrlService::StreamUrlOpt&, std::vector<std::string>& out)
    {
        out.push_back(url);
        return true;
    }
};

CLister lister;
Component::TComPtr<Manager::IUserManager> login;

// verifyUrl with what must hold of a URL that passes.
bool verify(std::string url)
{
    const std::string sent = url;
    if (!CStreamUrlService::instance().verifyUrl(url))
        return false;
    if (url != sent.substr(0, sent.rfind(tokenMark)))
        std::abort(); // a passed URL must lose exactly its token part
    return true;
}

// The token of an issued URL (between the last mark and the last dot).
std::string tokenOf(const std::string& url)
{
    const size_t at = url.rfind(tokenMark);
    if (at == std::string::npos)
        return {};
    const std::string text = url.substr(at + sizeof tokenMark - 1);
    return text.substr(0, text.rfind('.'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzDrive::quietLogs();
    FuzzHost::accounts();
    initStreamUrlServiceComponent();
    CStreamUrlService& service = CStreamUrlService::instance();
    for (int protocol = 0; protocol < 4; ++protocol)
        service.registerSourceProc(protocol, 0, IStreamUrlService::SourceProc(&CLister::list, &lister));
    // Logged in once, as a server session does before it asks for URLs.
    Component::ServerInfo info{};
    info.userName = "admin";
    info.password = "s3cret!pw";
    info.passwordType = "Plain";
    info.clientAddress = "192.0.2.7";
    login = Component::getComponentInstance<Manager::IUserManager>(Component::ClassID::local, info);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const int protocol = data[0] & 3;
    const int mode = (data[0] >> 2) & 3;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t split = text.find('\n');
    const std::string head = split == std::string::npos ? text : text.substr(0, split);
    const std::string tail = split == std::string::npos ? std::string() : text.substr(split + 1);

    if (mode == 0) {
        verify(text);
        (void)CStreamUrlService::boundText(protocol, text);
        return 0;
    }
    if (mode == 1) {
        if (verify(head + tokenMark + tail + "." + CStreamUrlService::urlTag(head, tail)))
            std::abort(); // the token centre never issued it
        return 0;
    }
    if (!login)
        return 0;
    Component::CComponentHelper::setAsCurrentUser(login.getClient());
    lister.url = head;
    IStreamUrlService::StreamUrlOpt option;
    option.channel = 1;
    std::vector<std::string> urls;
    if (!CStreamUrlService::instance().getUrl(protocol, 0, option, urls) || urls.size() != 1)
        return 0;
    // What reaches the server: the URL itself, or for RTMP, HTTP-FLV and
    // WebRTC the part the tag binds.
    const std::string issued = protocol == IStreamUrlService::protocolRtsp
                                   ? urls[0]
                                   : CStreamUrlService::boundText(protocol, urls[0]);
    const bool edited = verify(issued + tail);
    const bool clean = verify(issued);
    if (protocol == IStreamUrlService::protocolRtsp && !edited && !clean)
        std::abort(); // an issued URL must pass once
    // A token nobody took stays in the centre until it ages: take it now.
    FuzzHost::accounts().tokenCenter().verifyToken(tokenOf(urls[0]).c_str());
    return 0;
}
