#include "components/HostComponents.h"

namespace Host {

CHostComponents::CHostComponents(CConfigTables& tables, IMediaInputs& inputs, Product product)
    : m_configManager(tables),
      m_vantor(std::move(product.values), std::move(product.definitions), std::move(product.deviceId)),
      m_videoInFactory(inputs),
      m_audioInFactory(inputs),
      m_videoEncFactory(inputs),
      m_audioEncFactory(inputs)
{
    const CComponentTable::Entry entries[] = {
        {&m_configManagerFactory, Manager::IConfigManager::IFactory::iid()},
        {&m_vantorFactory, Manager::IVantor::IFactory::iid()},
        {&m_webAppFactory, WebApp::IWebApp::IFactory::iid()},
        {&m_consoleFactory, Manager::IConsole::IFactory::iid()},
        {&m_errorLogFactory, Maintenance::IErrorLog::IFactory::iid()},
        {&m_diagnosisFactory, Function::IDiagnosis::IFactory::iid()},
        {&m_videoInFactory, Media::IDevVideoIn::IFactory::iid()},
        {&m_audioInFactory, Media::IDevAudioIn::IFactory::iid()},
        {&m_videoEncFactory, Media::IDevVideoEnc::IFactory::iid()},
        {&m_audioEncFactory, Media::IDevAudioEnc::IFactory::iid()},
    };
    for (const CComponentTable::Entry& entry : entries)
        m_table.add(*entry.factory, entry.name);
}

CHostComponents::~CHostComponents() { unregisterAll(); }

} // namespace Host
