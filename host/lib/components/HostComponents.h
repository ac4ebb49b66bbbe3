#pragma once

#include "components/ComponentTable.h"
#include "components/ConfigManager.h"
#include "components/Encoders.h"
#include "components/HostFactory.h"
#include "components/HostServices.h"
#include "components/MediaInputs.h"
#include "components/Vantor.h"

#include <memory>
#include <string>
#include <vector>

namespace Host {

// The host components the library looks up by name, in one table of
// {factory, component name}: registered together and unregistered when the
// set goes (or by unregisterAll). Built on the device's configuration tables
// and inputs; the product values come from the host. Other sets (the
// account components) join the table with add() and are then registered
// through it only; they must outlive this object. Register it before the
// library's start-up functions run (they may look components up), and let it
// go before the device (its encoders hold the device's live streams).
class CHostComponents {
public:
    struct Product {
        Json::Value values = Json::Value(Json::objectValue);       // for "Vantor" getValue
        Json::Value definitions = Json::Value(Json::objectValue);  // getProductDefinition
        std::string deviceId;
    };

    CHostComponents(CConfigTables& tables, IMediaInputs& inputs, Product product);
    ~CHostComponents();
    CHostComponents(const CHostComponents&) = delete;
    CHostComponents& operator=(const CHostComponents&) = delete;

    void registerAll() { m_table.registerAll(); }
    void unregisterAll() { m_table.unregisterAll(); }
    // Joins more factories to the table (registered at once when it is).
    bool add(const std::vector<CComponentTable::Entry>& entries) { return m_table.add(entries); }
    // The component names in the table, each once.
    std::vector<std::string> names() const { return m_table.names(); }

    CConfigManager& configManager() { return m_configManager; }
    CVantor& vantor() { return m_vantor; }
    CWebApp& webApp() { return m_webApp; }
    CConsole& console() { return m_console; }
    CErrorLog& errorLog() { return m_errorLog; }
    CDiagnosis& diagnosis() { return m_diagnosis; }

private:
    CConfigManager m_configManager;
    CVantor m_vantor;
    CWebApp m_webApp;
    CConsole m_console;
    CErrorLog m_errorLog;
    CDiagnosis m_diagnosis;

    TSharedInstanceFactory<Manager::IConfigManager> m_configManagerFactory{m_configManager};
    TSharedInstanceFactory<Manager::IVantor> m_vantorFactory{m_vantor};
    TSharedInstanceFactory<WebApp::IWebApp> m_webAppFactory{m_webApp};
    TSharedInstanceFactory<Manager::IConsole> m_consoleFactory{m_console};
    TSharedInstanceFactory<Maintenance::IErrorLog> m_errorLogFactory{m_errorLog};
    TSharedInstanceFactory<Function::IDiagnosis> m_diagnosisFactory{m_diagnosis};
    CDevVideoInFactory m_videoInFactory;
    CDevAudioInFactory m_audioInFactory;
    CDevVideoEncFactory m_videoEncFactory;
    CDevAudioEncFactory m_audioEncFactory;
    // Last, so that it unregisters while the factories still exist.
    CComponentTable m_table;
};

} // namespace Host
