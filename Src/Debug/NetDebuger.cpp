#include "Debug/NetDebuger.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Manager/IConfigManager.h"
#include "Util/LogRedact.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {

constexpr int pollIntervalMs = 20;
constexpr int waitPassMs = 1000;
constexpr size_t receiveBufferSize = 1024;
constexpr size_t receiveLimit = 1000;
constexpr long echoTimeoutUs = 1000 * 1000;

bool hasLineEnd(const char* data, size_t length)
{
    return std::memchr(data, '\n', length) != nullptr || std::memchr(data, '\r', length) != nullptr;
}

} // namespace

CNetDebuger::CNetDebuger() : Fundus::CThread("FlumenRemoteDebug", 64, 0, 0) {}

CNetDebuger& CNetDebuger::instance()
{
    static CNetDebuger console;
    return console;
}

Fundus::CVersion CNetDebuger::getVersion() { return Fundus::CVersion("CNetDebuger", 1, 0, 0, "", "Mar 10 2026"); }

std::string CNetDebuger::configuredListenAddress()
{
    auto manager = Component::getComponentInstance<Manager::IConfigManager>(Component::ClassID::local,
                                                                            Component::ServerInfo::none);
    Json::Value table;
    if (!manager || !manager->getConfig("RemoteDebug", table) || !table.isObject()) {
        return std::string();
    }
    const Json::Value& address = table["ListenAddr"];
    return address.isString() ? address.asString() : std::string();
}

CNetDebuger::~CNetDebuger()
{
    m_stopRequested = true;
    destroyThread();
    m_acceptor.Close();
}

bool CNetDebuger::openListener(unsigned short port)
{
    const std::string configured = configuredListenAddress();
    if (!configured.empty()) {
        Tessel::CSockAddrStorage address(configured.c_str(), port);
        return address.IsValid() && m_acceptor.Open(address) == 0;
    }
    // No login on this service: loopback only, either family.
    for (const char* loopback : {"127.0.0.1", "::1"}) {
        Tessel::CSockAddrStorage address(loopback, port);
        if (address.IsValid() && m_acceptor.Open(address) == 0) {
            return true;
        }
    }
    return false;
}

int CNetDebuger::StartModule(unsigned short port)
{
    if (m_started) {
        return 0;
    }
    if (!openListener(port)) {
        FLUMEN_LOG(logError, "[%p], StartModule failed \n", static_cast<void*>(this));
        return -1;
    }
    FLUMEN_LOG(logConsole, "StartModule port listen tcp(%u)\n", static_cast<unsigned>(getListenPort()));
    m_stopRequested = false;
    m_started = true;
    return createThread() ? 0 : -1;
}

int CNetDebuger::StopModule()
{
    FLUMEN_LOG(logConsole, "StopModule \n");
    m_stopRequested = true;
    destroyThread();
    m_started = false;
    m_acceptor.Close();
    return 0;
}

int CNetDebuger::registerCmd(CmdProc proc, const char* name, const char* /*help*/)
{
    return m_commands.add(proc, name);
}

int CNetDebuger::unregisterCmd(const char* name) { return m_commands.remove(name); }

void CNetDebuger::setWaitLimits(uint64_t firstLineMs, uint64_t idleMs)
{
    m_firstLineMs = firstLineMs;
    m_idleMs = idleMs;
}

unsigned short CNetDebuger::getListenPort() const
{
    if (!m_acceptor.IsValid()) {
        return 0;
    }
    Tessel::CSockAddrStorage local;
    return m_acceptor.GetLocalAddr(local) == 0 ? local.GetPort() : 0;
}

std::string CNetDebuger::getListenAddress() const
{
    Tessel::CSockAddrStorage local;
    char text[64] = {};
    if (!m_acceptor.IsValid() || m_acceptor.GetLocalAddr(local) != 0 || !local.GetIpStr(text, sizeof(text))) {
        return std::string();
    }
    return text;
}

void CNetDebuger::threadProc()
{
    while (looping() && !m_stopRequested) {
        Tessel::CSockStream stream;
        if (acceptConnection(stream)) {
            serveConnection(stream);
        }
    }
}

// Waits up to a second for a connection.
bool CNetDebuger::acceptConnection(Tessel::CSockStream& stream)
{
    for (int waited = 0; waited < waitPassMs && looping() && !m_stopRequested; waited += pollIntervalMs) {
        Tessel::CSockAddrStorage peer;
        if (m_acceptor.Accept(stream, &peer) == 0) {
            char text[64] = {};
            FLUMEN_LOG(logConsole, "Get Connect [%s:%d]\n", peer.GetIpStr(text, sizeof(text)) ? text : "",
                       static_cast<int>(peer.GetPort()));
            return true;
        }
        Fundus::CThread::sleep(pollIntervalMs);
    }
    return false;
}

void CNetDebuger::serveConnection(Tessel::CSockStream& stream)
{
    const int handle = stream.GetHandle();
    if (handle < 3) {
        FLUMEN_LOG(logError, "[%p], sockfd tool small:%d, close it \n", static_cast<void*>(this), handle);
        stream.Close();
        return;
    }
    char buffer[receiveBufferSize];
    // Bytes without a line end do not move the deadline: a dribbling peer
    // is held no longer than a silent one.
    uint64_t deadline = pendingIntakeNowMs() + m_firstLineMs.load();
    while (true) {
        if (m_stopRequested || !looping()) {
            FLUMEN_LOG(logConsole, "CloseConn break \n");
            stream.Close();
            return;
        }
        if (pendingIntakeNowMs() >= deadline) {
            FLUMEN_LOG(logWarn, "[%p], no command line in time on sockfd[%d], closed \n", static_cast<void*>(this),
                       handle);
            stream.Close();
            return;
        }
        std::memset(buffer, 0, sizeof(buffer));
        const int received = stream.Recv(buffer, receiveLimit);
        if (received == 0) {
            Fundus::CThread::sleep(pollIntervalMs);
            continue;
        }
        if (received < 0) {  // error or the peer closed; waiting is reported as 0
            stream.Close();
            FLUMEN_LOG(logConsole, "closed sockfd[%d].  \n", handle);
            return;
        }
        const size_t length = static_cast<size_t>(received);
        FLUMEN_LOG(logConsole, "tcp[%d] recv:[%d] %s\n", handle, received, redactForLog(buffer).c_str());
        if (length >= 4 && std::memcmp(buffer, "exit", 4) == 0) {
            stream.Close();
            FLUMEN_LOG(logConsole, "exit, closed sockfd[%d].  \n", handle);
            return;
        }
        // A full read without a line end is a line no person typed: close
        // rather than run a megabyte of fragments as commands.
        if (length == receiveLimit && !hasLineEnd(buffer, length)) {
            FLUMEN_LOG(logError, "[%p], line too long on sockfd[%d], closed \n", static_cast<void*>(this), handle);
            stream.Close();
            return;
        }
        if (stream.Send_n(buffer, length, echoTimeoutUs) != received) {
            stream.Close();
            FLUMEN_LOG(logConsole, "closed sockfd[%d].  \n", handle);
            return;
        }
        if (hasLineEnd(buffer, length))
            deadline = pendingIntakeNowMs() + m_idleMs.load();
        m_commands.run(buffer);
        Fundus::CThread::sleep(100);
    }
}

} // namespace Ostrel::Flumen
