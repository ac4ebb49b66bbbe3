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
}

CHostComponents::~CHostComponents() { unregisterAll(); }

void CHostComponents::registerAll()
{
    if (m_registered) {
        return;
    }
    m_registered = true;
    m_configManagerFactory.registerFactory(Manager::IConfigManager::IFactory::iid());
    m_vantorFactory.registerFactory(Manager::IVantor::IFactory::iid());
    m_webAppFactory.registerFactory(WebApp::IWebApp::IFactory::iid());
    m_consoleFactory.registerFactory(Manager::IConsole::IFactory::iid());
    m_errorLogFactory.registerFactory(Maintenance::IErrorLog::IFactory::iid());
    m_diagnosisFactory.registerFactory(Function::IDiagnosis::IFactory::iid());
    m_videoInFactory.registerFactory(Media::IDevVideoIn::IFactory::iid());
    m_audioInFactory.registerFactory(Media::IDevAudioIn::IFactory::iid());
    m_videoEncFactory.registerFactory(Media::IDevVideoEnc::IFactory::iid());
    m_audioEncFactory.registerFactory(Media::IDevAudioEnc::IFactory::iid());
}

void CHostComponents::unregisterAll()
{
    if (!m_registered) {
        return;
    }
    m_registered = false;
    m_configManagerFactory.unregisterFactory(Manager::IConfigManager::IFactory::iid());
    m_vantorFactory.unregisterFactory(Manager::IVantor::IFactory::iid());
    m_webAppFactory.unregisterFactory(WebApp::IWebApp::IFactory::iid());
    m_consoleFactory.unregisterFactory(Manager::IConsole::IFactory::iid());
    m_errorLogFactory.unregisterFactory(Maintenance::IErrorLog::IFactory::iid());
    m_diagnosisFactory.unregisterFactory(Function::IDiagnosis::IFactory::iid());
    m_videoInFactory.unregisterFactory(Media::IDevVideoIn::IFactory::iid());
    m_audioInFactory.unregisterFactory(Media::IDevAudioIn::IFactory::iid());
    m_videoEncFactory.unregisterFactory(Media::IDevVideoEnc::IFactory::iid());
    m_audioEncFactory.unregisterFactory(Media::IDevAudioEnc::IFactory::iid());
}

} // namespace Host
