/*
 * Test support for running RTSP requests through the authentication of a server session without a
 * network peer. A test publishes settings with CSettingsGuard, builds a CAuxTestSession and calls
 * request(), which queues the text in the state machine; dealRequest then runs process_authority,
 * and sendResponse stores the outcome as a Reply and wakes the waiting test. The lists of replies,
 * results, exits and sent commands are filled under one mutex, since requests may be handled on
 * another thread. The guard goes before the session in a test, so the session is destroyed while
 * its settings still hold.
 */
#pragma once

// A server session with the connection side replaced: requests go through
// the real state machine into process_authority, replies and exits are
// recorded instead of sent.

#include "AuthCenter/AuthModule.h"
#include "Rtsp/ServerStateMachine.h"
#include "Rtsp/Server/RtspSvrSharedConfig.h"
#include "Rtsp/Server/SvrSessionBase.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace AuxTest {

using namespace Ostrel::Flumen;

struct Reply {
    uint32_t cseq = 0;
    int method = 0;
    uint32_t status = 0;
    uint32_t exitCode = 0;
    RtspHeaderFields headers; // the common header edits at reply time
    std::string body;
    std::string contentType;
};

class CAuxTestSession : public CSvrSessionBase {
public:
    // The parts of the session the tests look at.
    using CSvrSessionBase::aimAuthModule;
    using CSvrSessionBase::configMixMedia;
    using CSvrSessionBase::configureFlowCalc;
    using CSvrSessionBase::m_sdpParser;
    using CSvrSessionBase::getEncVk;
    using CSvrSessionBase::initSrtpSdpInfo;
    using CSvrSessionBase::m_flowCalc;
    using CSvrSessionBase::m_keyExchange;
    using CSvrSessionBase::m_remoteClient;
    using CSvrSessionBase::m_serverCSeq;
    using CSvrSessionBase::m_sockType;
    using CSvrSessionBase::m_streamSink;
    using CSvrSessionBase::notifyMediaFlow;
    using CSvrSessionBase::peerEndpointText;
    using CSvrSessionBase::putTalkFrame;
    using CSvrSessionBase::m_authModule;
    using CSvrSessionBase::onOtherEvent;
    using CSvrSessionBase::m_authState;
    using CSvrSessionBase::m_authType;
    using CSvrSessionBase::setPeerAddress;
    using CSvrSessionBase::m_extraErrorSupported;
    using CSvrSessionBase::m_ipv6;
    using CSvrSessionBase::m_localAddressText;
    using CSvrSessionBase::m_noVoiceRight;
    using CSvrSessionBase::m_rtspInfo;
    using CSvrSessionBase::m_sessionEvent;
    using CSvrSessionBase::m_traceLevel;
    using CSvrSessionBase::notify_session_event;
    using CSvrSessionBase::parse_push_url;
    using CSvrSessionBase::parse_url;
    using CSvrSessionBase::process_authority;
    using CSvrSessionBase::requestUrlOf;
    using CSvrSessionBase::sendParameterCmd;
    using CSvrSessionBase::alive_Timeout;
    using CSvrSessionBase::m_keepAliveSeconds;
    using CSvrSessionBase::m_lastRequestMs;
    using CSvrSessionBase::m_report;
    using CSvrSessionBase::sendOffLine;
    using CSvrSessionBase::onSdpEvent;
    using CSvrSessionBase::m_endReason;
    using CSvrSessionBase::m_packetType;
    using CSvrSessionBase::m_vkExchange;

    int dealRequest(uint32_t cseq, uint32_t status, int method, const char* request) override
    {
        const int result = process_authority(cseq, method, request, m_rtspInfo);
        {
            // The lock ends before finishRequest, which can lead back into sendResponse; that
            // takes the same non-recursive mutex and would block forever.
            std::lock_guard<std::mutex> lock(m_mutex);
            authResults.push_back(result);
        }
        // A positive result is answered here with a plain 200. With 0 or below nothing is sent
        // from here; the 401 or 500 the tests see was produced on the refusing path.
        if (result > 0 && m_stateMachine)
            m_stateMachine->finishRequest(cseq, static_cast<uint32_t>(method), 200, 0xFFFFFFFFu);
        return result;
    }

    void sendResponse(uint32_t cseq, int method, uint32_t status, uint32_t exitCode) override
    {
        // The header edits, body and type are copied into the reply here, before release() below
        // empties the body they were read from.
        Reply reply{cseq, method, status, exitCode, m_rtspInfo->headFields, m_rtspInfo->replyBody.view().body,
                    m_rtspInfo->replyBody.view().contentType};
        // As the real reply path does: the body of one reply is not the next's.
        m_rtspInfo->replyBody.release();
        std::lock_guard<std::mutex> lock(m_mutex);
        replies.push_back(reply);
        m_changed.notify_all();
    }

    void on_session_exit(uint32_t exitCode) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        exits.push_back(exitCode);
    }

    int send_cmd(const char* text) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        sent.push_back(text ? text : "");
        return 0;
    }

    // What the RTSP session's create_auth_module does, from the settings
    // (or hands over a module the test made).
    void create_auth_module(const char* request) override
    {
        ++moduleCreations;
        // An injected module serves one call: the pointer is cleared as the session takes the
        // module over, and a second call would build from the settings instead. injectedType
        // replaces the configured type, so a test can pair settings of type 2 with a module of
        // type 5.
        if (injectedModule) {
            m_authModule = injectedModule;
            injectedModule = nullptr;
            m_authType = injectedType;
            aimAuthModule(request);
            return;
        }
        const RtspSvrSessionConfig config = sharedSessionConfig();
        m_authType = config.rtspAuthType;
        if (CAuthModule::checksNothing(m_authType)) {
            aimAuthModule(request);
            return;
        }
        DigestAuthOption option;
        option.capsSource = config.block72.flag != 0 ? 1 : 0;
        option.allowedAlgorithms = 3;
        option.defaultAlgorithms = 1;
        m_authModule = CAuthModule::create(m_authType, CAuthModule::accountGeneral, &option);
        aimAuthModule(request);
    }

    // Queues one request and waits for the reply to it (false: none came,
    // because the request was dropped or answered nothing).
    bool request(uint32_t cseq, int method, const std::string& text, Reply* out = nullptr)
    {
        // Taken before the request is queued, so a reply that arrives at once still counts as new,
        // and an older reply with the same CSeq does not.
        const size_t before = replyCount();
        m_stateMachine->CheckRequest(cseq, static_cast<uint32_t>(method), text.c_str());
        std::unique_lock<std::mutex> lock(m_mutex);
        // Waits at most five seconds. The predicate runs under the lock, so a reply stored before
        // the wait begins is found without a notification.
        const bool answered = m_changed.wait_for(lock, std::chrono::seconds(5), [&] {
            for (size_t i = before; i < replies.size(); ++i)
                if (replies[i].cseq == cseq)
                    return true;
            return false;
        });
        if (answered && out) {
            // If several new replies carry the CSeq, the last one is kept; on a timeout *out keeps
            // its old content.
            for (size_t i = before; i < replies.size(); ++i)
                if (replies[i].cseq == cseq)
                    *out = replies[i];
        }
        return answered;
    }

    size_t replyCount()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return replies.size();
    }
    std::vector<uint32_t> exitCodes()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return exits;
    }

    IAuthModule* injectedModule = nullptr; // owned by the session once used
    uint32_t injectedType = 5;
    int moduleCreations = 0;
    std::vector<Reply> replies;
    std::vector<int> authResults;
    std::vector<uint32_t> exits;
    std::vector<std::string> sent;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
};

// Challenge values of a reply's header edits.
inline std::vector<std::string> challengesOf(const Reply& reply)
{
    std::vector<std::string> values;
    for (const RtspHeaderField& field : reply.headers)
        if (field.name == "WWW-Authenticate")
            values.push_back(field.value);
    return values;
}

// Settings for one test, published as the sessions read them; the previous
// record comes back when the guard goes.
class CSettingsGuard {
public:
    // replaceSharedSessionConfig hands back the record it replaces, and nested guards, destroyed
    // in reverse order, each put back what they found.
    explicit CSettingsGuard(const RtspSvrSessionConfig& config) : m_previous(replaceSharedSessionConfig(config)) {}
    ~CSettingsGuard() { replaceSharedSessionConfig(m_previous); }

private:
    RtspSvrSessionConfig m_previous;
};

// Carries a typed function object into a setting byte by byte; no copy constructor runs, so the
// sizes have to match exactly, which the assertion enforces at compile time.
template <class F>
SettingProc asSetting(const F& proc)
{
    static_assert(sizeof(F) == sizeof(SettingProc));
    SettingProc setting;
    std::memcpy(static_cast<void*>(&setting), &proc, sizeof setting);
    return setting;
}

} // namespace AuxTest
