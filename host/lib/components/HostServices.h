#pragma once

#include "Function/IDiagnosis.h"
#include "Maintenance/IErrorLog.h"
#include "Manager/IConsole.h"
#include "WebApp/IWebApp.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace Host {

// "WebApp": keeps the port-sharing procedures the services install. The
// host's web server offers each new connection's first bytes to the probes
// (offer) and hands a claimed connection over.
class CWebApp : public WebApp::IWebApp {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    int SetPortReuseCallback(NewConnectProc newConnect, ProbeProc probe) override;
    int SetPortReuseFdCallback(NewFdProc newConnect, ProbeProc probe) override;

    // The first installed probe that answers 0 takes the connection: its
    // hand-over result; -2 when a probe needs more bytes and none claimed
    // it; -1 when nobody wants it.
    int offer(Memory::TSharedPtr<Tessel::CSock>& socket, const char* data, int length);
    size_t installedCount() const;

private:
    struct Shared {
        NewConnectProc newConnect;
        ProbeProc probe;
    };
    mutable std::mutex m_mutex;
    std::vector<Shared> m_shared;
    std::vector<std::pair<NewFdProc, ProbeProc>> m_fdShared;
};

// "Console": the host's own console. Commands run through run(), which makes
// the command's parser current for the procedure (getCmdParser).
class CConsole : public Manager::IConsole {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    int registerCmd(CmdProc proc, const char* name, const char* help) override;
    Ostrel::Flumen::IDebugCmdParser* getCmdParser() override;

    // Runs "word arg..." with the parser set; -1 for an unknown word.
    int run(const std::vector<std::string>& words);
    void setCurrentParser(Ostrel::Flumen::IDebugCmdParser* parser);

private:
    std::mutex m_mutex;
    std::map<std::string, CmdProc> m_commands;
    Ostrel::Flumen::IDebugCmdParser* m_current = nullptr;
};

// "Maintenance::ErrorLog": keeps the reports it is given.
class CErrorLog : public Maintenance::IErrorLog {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool writeLog(const char* category, Json::Value& report) override;
    std::vector<std::pair<std::string, Json::Value>> reports() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, Json::Value>> m_reports;
};

// "Function::Diagnosis": keeps the codes it is given.
class CDiagnosis : public Function::IDiagnosis {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override;
    bool setInfo(const DiagnosisInfo& info) override;
    std::vector<DiagnosisInfo> infos() const;

private:
    mutable std::mutex m_mutex;
    std::vector<DiagnosisInfo> m_infos;
};

} // namespace Host
