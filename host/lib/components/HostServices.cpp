#include "components/HostServices.h"

#include "components/HostFactory.h"

namespace Host {

namespace {
constexpr size_t maxKeptRecords = 1024;  // a long run must not grow without end
}

Fundus::CVersion CWebApp::getVersion() { return hostComponentVersion("CWebApp"); }

int CWebApp::SetPortReuseCallback(NewConnectProc newConnect, ProbeProc probe)
{
    if (newConnect.empty() || probe.empty()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shared.push_back({newConnect, probe});
    return 0;
}

int CWebApp::SetPortReuseFdCallback(NewFdProc newConnect, ProbeProc probe)
{
    if (newConnect.empty() || probe.empty()) {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_fdShared.emplace_back(newConnect, probe);
    return 0;
}

int CWebApp::offer(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length)
{
    std::vector<Shared> shared;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        shared = m_shared;
    }
    int answer = probeNotMine;
    for (const Shared& s : shared) {
        const int probe = s.probe(data, length);
        if (probe == probeMine) {
            return s.newConnect(socket, data, length);
        }
        if (probe == probeNeedMore) {
            answer = probeNeedMore;
        }
    }
    return answer;
}

size_t CWebApp::installedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_shared.size() + m_fdShared.size();
}

Fundus::CVersion CConsole::getVersion() { return hostComponentVersion("CConsole"); }

int CConsole::registerCmd(CmdProc proc, const char* name, const char* help)
{
    if (proc.empty() || name == nullptr || name[0] == '\0') {
        return -1;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_commands.emplace(name, proc).second ? 0 : -1;
}

Ostrel::Flumen::IDebugCmdParser* CConsole::getCmdParser()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_current;
}

void CConsole::setCurrentParser(Ostrel::Flumen::IDebugCmdParser* parser)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_current = parser;
}

int CConsole::run(const std::vector<std::string>& words)
{
    if (words.empty()) {
        return -1;
    }
    CmdProc proc;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_commands.find(words[0]);
        if (found == m_commands.end()) {
            return -1;
        }
        proc = found->second;
    }
    // The host console hands only the count; its procedures read the words
    // through the current parser.
    return proc(static_cast<int>(words.size()) - 1, nullptr);
}

Fundus::CVersion CErrorLog::getVersion() { return hostComponentVersion("CErrorLog"); }

bool CErrorLog::writeLog(const char* category, Json::Value& report)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_reports.size() >= maxKeptRecords) {
        m_reports.erase(m_reports.begin());
    }
    m_reports.emplace_back(category ? category : "", report);
    return true;
}

std::vector<std::pair<std::string, Json::Value>> CErrorLog::reports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reports;
}

Fundus::CVersion CDiagnosis::getVersion() { return hostComponentVersion("CDiagnosis"); }

bool CDiagnosis::setInfo(const DiagnosisInfo& info)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_infos.size() >= maxKeptRecords) {
        m_infos.erase(m_infos.begin());
    }
    m_infos.push_back(info);
    return true;
}

std::vector<Function::IDiagnosis::DiagnosisInfo> CDiagnosis::infos() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_infos;
}

} // namespace Host
