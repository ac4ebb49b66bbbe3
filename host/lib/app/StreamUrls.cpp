/*
 * Collects the stream URLs of one account and writes them to an owner-only file. Protocols that
 * need no token are listed straight from the plan; for the others the library's URL service is
 * asked while the host is logged in as the account, and it gets its URLs from the same CUrlLister
 * through a registered callback. The tokens are then registered to last while the host runs, and
 * both lists are merged in protocol order. On failure the functions return false and put the
 * reason in why.
 */
#include "app/StreamUrls.h"

#include "components/auth/AccountComponents.h"
#include "device/OwnerOnlyFile.h"

#include <Component/Component.h>
#include <Flumen/IStreamUrlService.h>
#include <Manager/IUserManager.h>

#include <set>

namespace Host {

using Ostrel::Flumen::IStreamUrlService;

namespace {

constexpr const char tokenMark[] = ";token=";

// What the library's service lists for a channel while the host asks.
class CUrlLister {
public:
    // Holds the plan by reference, so the plan has to outlive the lister.
    explicit CUrlLister(const StreamUrlPlan& plan) : m_plan(plan) {}
    bool publish = false; // the RTMP publish URL instead of the channel's plays
    // The RTMP recordings ("vod/*": any one recording) instead of the plays.
    bool recordings = false;

    // Has the shape of the service's SourceProc; the unnamed number is the request type, which is
    // ignored here because the publish and recordings flags carry that choice. URLs are appended
    // to out, and an unknown channel returns false without adding one.
    bool list(int protocol, int, IStreamUrlService::StreamUrlOpt& option, std::vector<std::string>& out)
    {
        const Plan::Channel* channel = find(option.channel);
        if (!channel)
            return false;
        if (protocol == IStreamUrlService::protocolRtmp) {
            const std::string base = "rtmp://" + m_plan.address + ":" + std::to_string(m_plan.rtmpPort) + "/live/";
            if (publish) {
                // The publish URL is the same for every channel, so the callers ask for it once,
                // through the first channel.
                out.push_back(base + "pub");
                return true;
            }
            if (recordings) {
                out.push_back("rtmp://" + m_plan.address + ":" + std::to_string(m_plan.rtmpPort) + "/vod/" +
                              IStreamUrlService::anyName);
                return true;
            }
            for (const std::string& name : names(*channel, ""))
                out.push_back(base + name);
            return true;
        }
        if (protocol == IStreamUrlService::protocolWebRtc) {
            for (int s = 0; s < channel->streams; ++s)
                out.push_back("webrtc://" + m_plan.address + "/live/ch" + std::to_string(channel->number) + "_" +
                              std::to_string(s));
            return true;
        }
        struct Scheme {
            const char* name;
            bool tls;
        };
        for (Scheme scheme : {Scheme{"http", false}, Scheme{"ws", false}, Scheme{"https", true}, Scheme{"wss", true}}) {
            const int port = scheme.tls ? m_plan.flvsPort : m_plan.flvPort;
            // A port of 0 or less means that half of the server is off: with TLS alone, just the
            // https and wss URLs are listed.
            if (port <= 0)
                continue;
            for (const std::string& name : names(*channel, ".flv"))
                out.push_back(std::string(scheme.name) + "://" + m_plan.address + ":" + std::to_string(port) + "/live/" +
                              name);
        }
        return true;
    }

private:
    using Plan = StreamUrlPlan;
    const Plan::Channel* find(int number) const
    {
        for (const Plan::Channel& c : m_plan.channels)
            if (c.number == number)
                return &c;
        return nullptr;
    }
    static std::vector<std::string> names(const Plan::Channel& channel, const char* suffix)
    {
        // Channel 2 with 3 streams and the suffix ".flv" gives "2.flv", "2/1.flv" and "2/2.flv".
        std::vector<std::string> out{std::to_string(channel.number) + suffix};
        for (int s = 1; s < channel.streams; ++s)
            out.push_back(std::to_string(channel.number) + "/" + std::to_string(s) + suffix);
        return out;
    }

    const StreamUrlPlan& m_plan;
};

// The token centre's part of a stream-URL token (before the URL's tag).
std::string tokenOf(const std::string& url)
{
    // For a URL ending in ";token=ab.cd.ef" the text after the mark is "ab.cd.ef", and cutting at
    // the last dot leaves "ab.cd". Without a dot the whole text is returned, without the mark an
    // empty string.
    const size_t at = url.rfind(tokenMark);
    if (at == std::string::npos)
        return std::string();
    const std::string text = url.substr(at + sizeof tokenMark - 1);
    return text.substr(0, text.rfind('.'));
}

} // namespace

// Appends to urls at the very end, so a false return leaves the vector as it was passed in. Pass
// it empty, or the check for no URLs at the end cannot notice that nothing was added.
bool makeStreamUrls(const StreamUrlPlan& plan, const std::string& user, CTokenCenter& tokens,
                    std::vector<std::string>& urls, std::string& why)
{
    CUrlLister lister(plan);
    std::vector<std::string> plain;
    auto bare = [&](int protocol) {
        IStreamUrlService::StreamUrlOpt option;
        for (const StreamUrlPlan::Channel& c : plan.channels) {
            option.channel = c.number;
            lister.list(protocol, 0, option, plain);
        }
        if (protocol == IStreamUrlService::protocolRtmp && !plan.channels.empty()) {
            lister.publish = true;
            option.channel = plan.channels.front().number;
            lister.list(protocol, 0, option, plain);
            lister.publish = false;
        }
    };
    // A protocol that is not being served adds nothing, whatever its token setting says.
    const bool rtmp = plan.rtmpPort > 0, flv = plan.flvPort > 0 || plan.flvsPort > 0, rtc = plan.webrtc;
    if (rtmp && !plan.rtmpTokens)
        bare(IStreamUrlService::protocolRtmp);
    if (flv && !plan.flvTokens)
        bare(IStreamUrlService::protocolFlv);
    if (rtc && !plan.webrtcTokens)
        bare(IStreamUrlService::protocolWebRtc);
    // Service and login are needed for tokens alone; with every served protocol open, neither is
    // touched.
    const bool needTokens = (rtmp && plan.rtmpTokens) || (flv && plan.flvTokens) || (rtc && plan.webrtcTokens);
    std::vector<std::string> tokenised;
    if (needTokens) {
        auto service = Component::getComponentInstance<IStreamUrlService>(Component::ClassID::local,
                                                                           Component::ServerInfo::none);
        if (!service) {
            why = "no stream-URL service";
            return false;
        }
        // The host acts for the account: the login needs no password, and
        // the tokens are made in its name.
        CHostLogin self(user);
        Component::ServerInfo info{};
        // info keeps plain pointers, so user must stay alive until the login call has used them.
        info.userName = user.c_str();
        info.passwordType = CHostLogin::hostLoginType;
        info.clientAddress = "127.0.0.1";
        info.clientType = "flumen-host";
        auto session = Component::getComponentInstance<Manager::IUserManager>(Component::ClassID::local, info);
        if (!session) {
            why = "cannot act for the account " + user;
            return false;
        }
        IStreamUrlService::SourceProc proc(&CUrlLister::list, &lister);
        // type 0: live plays (and the publish URL), the channel's live right;
        // type 1: the recordings, the first channel's playback right.
        auto ask = [&](int protocol, int type, bool publish) {
            // The callback points at the local lister, so it is replaced by an empty one at the
            // end of ask, before the lister can go out of scope.
            service->registerSourceProc(protocol, type, proc);
            for (const StreamUrlPlan::Channel& c : plan.channels) {
                IStreamUrlService::StreamUrlOpt option;
                option.channel = c.number;
                lister.publish = publish;
                lister.recordings = type != 0;
                // Called directly, so that the account stays the current user.
                Component::CComponentHelper::setAsCurrentUser(session.getClient());
                service.get()->getUrl(protocol, type, option, tokenised);
                // The publish URL and the recordings do not depend on the channel, so the first
                // one is enough; going on would repeat them.
                if (publish || type != 0)
                    break;
            }
            // Both flags go back to false, as the lister's default is the channel's plays and a
            // flag left set would change what later calls list.
            lister.publish = false;
            lister.recordings = false;
            service->registerSourceProc(protocol, type, IStreamUrlService::SourceProc());
        };
        if (rtmp && plan.rtmpTokens) {
            ask(IStreamUrlService::protocolRtmp, 0, false);
            ask(IStreamUrlService::protocolRtmp, 0, true);
            ask(IStreamUrlService::protocolRtmp, 1, false);
        }
        if (flv && plan.flvTokens)
            ask(IStreamUrlService::protocolFlv, 0, false);
        if (rtc && plan.webrtcTokens)
            ask(IStreamUrlService::protocolWebRtc, 0, false);
        std::set<std::string> kept;
        for (const std::string& url : tokenised) {
            const std::string token = tokenOf(url);
            // Several URLs may carry the same token. insert reports whether it is new, and the &&
            // then skips the token centre for repeats: three URLs sharing one token lead to one
            // call.
            if (kept.insert(token).second && !tokens.keepWhileRunning(token)) {
                why = "the token centre lost a stream-URL token";
                return false;
            }
        }
    }
    // RTMP lines first, then HTTP-FLV, then WebRTC, whichever way each was made.
    auto rank = [](const std::string& url) {
        // rfind with position 0 is a starts-with test. Whatever is neither rtmp nor webrtc ranks
        // 1, which covers http, https, ws and wss.
        if (url.rfind("rtmp://", 0) == 0)
            return 0;
        return url.rfind("webrtc://", 0) == 0 ? 2 : 1;
    };
    // One pass per rank keeps the order within each list, and tokenised URLs come before plain
    // ones of the same rank.
    for (int wanted = 0; wanted < 3; ++wanted)
        for (const std::vector<std::string>* list : {&tokenised, &plain})
            for (const std::string& url : *list)
                if (rank(url) == wanted)
                    urls.push_back(url);
    if (urls.empty()) {
        why = "no stream URL for the account " + user;
        return false;
    }
    return true;
}

// Nothing is written unless the whole list could be made, so a failure there leaves an existing
// file at path untouched.
bool writeStreamUrls(const StreamUrlPlan& plan, const std::string& user, CTokenCenter& tokens,
                     const std::string& path, std::string& why)
{
    std::vector<std::string> urls;
    if (!makeStreamUrls(plan, user, tokens, urls, why))
        return false;
    std::string text = "# flumen-host stream URLs of the account " + user +
                       "; their tokens are valid while this host runs: keep them to yourself\n";
    for (const std::string& url : urls)
        text += url + "\n";
    if (!writeOwnerOnlyFile(path, text)) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace Host
