#include "Config/ConfigSupplier.h"

#include "Config/HostLookups.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "FlumenLog.h"
#include "Fundus/Error.h"

#include <vector>

namespace Ostrel::Flumen {

CConfigSupplier::CConfigSupplier() : m_multicast(std::make_shared<CMulticastConfig>()) {}

CConfigSupplier::~CConfigSupplier() = default;

CConfigSupplier* CConfigSupplier::createConfigSupplier()
{
    if (!setDefaultCfg()) {
        FLUMEN_LOG(logError, "set default config failed\n");
        return nullptr;
    }
    return new CConfigSupplier();
}

void CConfigSupplier::destroyConfigSupplier(CConfigSupplier* supplier)
{
    if (supplier == nullptr) {
        return;
    }
    std::vector<std::string> names;
    {
        Fundus::CGuard guard(supplier->m_mutex);
        for (const auto& entry : supplier->m_observers) {
            names.push_back(entry.first);
        }
    }
    // The host may be notifying on another thread and waiting for our lock
    // inside its detach; never hold the lock across a call into the host.
    for (const std::string& name : names) {
        supplier->unregisterConfigCallback(name);
    }
    {
        Fundus::CGuard guard(supplier->m_mutex);
        supplier->m_multicast.reset();
        supplier->m_observers.clear();
    }
    delete supplier;
}

int CConfigSupplier::registerConfigObserver(const std::string& name, const Observer& observer)
{
    if (name.empty() || observer.empty()) {
        return -1;
    }
    Fundus::CGuard guard(m_mutex);
    m_observers[name] = observer;
    return 0;
}

int CConfigSupplier::unregisterConfigObserver(const std::string& name, const Observer& observer)
{
    if (name.empty() || observer.empty()) {
        return -1;
    }
    {
        Fundus::CGuard guard(m_mutex);
        auto found = m_observers.find(name);
        if (found == m_observers.end()) {
            FLUMEN_LOG(logError, "[%p], can't find configName=%s\n", static_cast<void*>(this), name.c_str());
            return -1;
        }
        m_observers.erase(found);
    }
    unregisterConfigCallback(name);
    return 0;
}

CConfigSupplier::Observer CConfigSupplier::findObserver(const char* name)
{
    auto found = m_observers.find(name);
    return found == m_observers.end() ? Observer() : found->second;
}

int CConfigSupplier::registerConfigCallback(const std::string& name)
{
    if (name == cfgRtsp) {
        return registerSimple(cfgRtsp, &CConfigSupplier::onRtspConfigUpdate, &CConfigSupplier::onRTSPConfigVerify,
                              "[%p], get RTSP config failed \n", true, false);
    }
    if (name == cfgQos) {
        return registerSimple(cfgQos, &CConfigSupplier::onQosConfigUpdate, nullptr, "[%p], get Qos config failed \n",
                              true, false);
    }
    if (name == cfgMulticast) {
        return registerMulticast();
    }
    if (name == cfgRemoteChannel) {
        return registerSimple(cfgRemoteChannel, &CConfigSupplier::onRemoteChannelConfigUpdate, nullptr,
                              "[%p],  get RemoteChannel config failed \n", false, true);
    }
    if (name == cfgRemoteDevice) {
        return registerSimple(cfgRemoteDevice, &CConfigSupplier::onRemoteDeviceConfigUpdate, nullptr,
                              "[%p],  get RemoteDevice config failed \n", false, true);
    }
    if (name == cfgNtp) {
        return registerSimple(cfgNtp, &CConfigSupplier::onNtpConfigUpdate, nullptr, "[%p], get NTP config failed \n",
                              true, false);
    }
    if (name == cfgEncode) {
        return registerEncode();
    }
    if (name == cfgPliantAdaptEncode) {
        return registerSimple(cfgPliantAdaptEncode, &CConfigSupplier::onPliantAdaptorConfigUpdate, nullptr,
                              "[%p], get PliantAdaptor failed\n", false, true);
    }
    return 0;
}

// One table: read it, attach (verify first), and hand the table read to the
// update procedure as its first delivery. Tables that must exist fail the
// registration when they cannot be read; the others are watched anyway.
int CConfigSupplier::registerSimple(const char* name, Member update, Member verify, const char* readFailure,
                                    bool failOnRead, bool deliverBeforeAttach)
{
    auto manager = HostLookups::configManager();
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], get config manager fail, errno=%d \n", static_cast<void*>(this),
                   Fundus::getLastError());
        return -1;
    }
    Json::Value table;
    const bool read = manager->getConfig(name, table);
    if (!read) {
        // The adaptation component is optional: its absence is named once at
        // start (OptionalComponents), not at every registration.
        FLUMEN_LOG(failOnRead || name != std::string(cfgPliantAdaptEncode) ? logError : logDebug, readFailure,
                   static_cast<void*>(this));
        if (failOnRead) {
            return -1;
        }
    }
    int result = 0;
    if (read && deliverBeforeAttach) {
        (this->*update)(table, result);
    }
    if (verify) {
        manager->attachVerify(name, proc(verify));
    }
    manager->attach(name, proc(update));
    if (read && !deliverBeforeAttach) {
        (this->*update)(table, result);
    }
    return 0;
}

int CConfigSupplier::registerEncode()
{
    auto manager = HostLookups::configManager();
    if (!manager) {
        FLUMEN_LOG(logError, "[%p],  get config manager fail, errno=%d \n", static_cast<void*>(this),
                   Fundus::getLastError());
        return 0;
    }
    Json::Value table;
    if (!manager->getConfigEx(cfgEncode, table) && !manager->getConfig(cfgEncode, table)) {
        FLUMEN_LOG(logError, "[%p], get encode config failed \n", static_cast<void*>(this));
        return 0;  // a device without encode settings still starts
    }
    manager->attach(cfgEncode, proc(&CConfigSupplier::onEncodeConfigUpdate));
    int result = 0;
    onEncodeConfigUpdate(table, result);
    return 0;
}

int CConfigSupplier::registerMulticast()
{
    auto manager = HostLookups::configManager();
    if (!manager) {
        FLUMEN_LOG(logError, "[%p], get config manager fail, errno=%d \n", static_cast<void*>(this),
                   Fundus::getLastError());
        return -1;
    }
    struct Table {
        const char* name;
        Member update;
        Member verify;
        const char* readFailure;
    };
    const bool separate = separateAudioVideoMulticast();
    const Table tables[] = {
        {cfgMulticast, &CConfigSupplier::onMulticastConfigUpdate, &CConfigSupplier::onMulticastConfigVerify,
         "[%p], get Multicast config failed \n"},
        {cfgMultiRtpAv, &CConfigSupplier::onMultiRTPAVConfigUpdate, &CConfigSupplier::onMultiRTPAVConfigVerify,
         "[%p], get MultiRTPAV config failed \n"},
        {cfgMultiRtpOx, &CConfigSupplier::onMultiRTPOXConfigUpdate, &CConfigSupplier::onMultiRTPOXConfigVerify,
         "[%p], get MultiRTPPrivateFrame config failed \n"},
        {cfgMultiPs, &CConfigSupplier::onMultiPSConfigUpdate, &CConfigSupplier::onMultiPSConfigVerify,
         "[%p], get MultiPS config failed \n"},
        {cfgMultiHpv, &CConfigSupplier::onMultiHPVConfigUpdate, &CConfigSupplier::onMultiRTPOXConfigVerify,
         "[%p], get MultiHPVRTPPrivateFrame config failed \n"},
    };
    for (const Table& t : tables) {
        if (t.name == cfgMultiRtpAv && !separate) {
            continue;
        }
        Json::Value table;
        if (manager->getConfig(t.name, table)) {
            int result = 0;
            (this->*t.update)(table, result);
        } else {
            FLUMEN_LOG(logWarn, t.readFailure, static_cast<void*>(this));
        }
        manager->attachVerify(t.name, proc(t.verify));
        manager->attach(t.name, proc(t.update));
    }
    return 0;
}

void CConfigSupplier::unregisterConfigCallback(const std::string& name)
{
    auto manager = HostLookups::configManager();
    if (!manager) {
        return;
    }
    auto detachUpdate = [&](const char* table, Member update) { manager->detach(table, proc(update), true); };
    if (name == cfgRtsp) {
        manager->detachVerify(cfgRtsp, proc(&CConfigSupplier::onRTSPConfigVerify), true);
        detachUpdate(cfgRtsp, &CConfigSupplier::onRtspConfigUpdate);
    } else if (name == cfgQos) {
        detachUpdate(cfgQos, &CConfigSupplier::onQosConfigUpdate);
    } else if (name == cfgNtp) {
        detachUpdate(cfgNtp, &CConfigSupplier::onNtpConfigUpdate);
    } else if (name == cfgEncode) {
        detachUpdate(cfgEncode, &CConfigSupplier::onEncodeConfigUpdate);
    } else if (name == cfgPliantAdaptEncode) {
        detachUpdate(cfgPliantAdaptEncode, &CConfigSupplier::onPliantAdaptorConfigUpdate);
    } else if (name == cfgMulticast) {
        manager->detachVerify(cfgMulticast, proc(&CConfigSupplier::onMulticastConfigVerify), true);
        detachUpdate(cfgMulticast, &CConfigSupplier::onMulticastConfigUpdate);
        if (separateAudioVideoMulticast()) {
            manager->detachVerify(cfgMultiRtpAv, proc(&CConfigSupplier::onMultiRTPAVConfigVerify), true);
            detachUpdate(cfgMultiRtpAv, &CConfigSupplier::onMultiRTPAVConfigUpdate);
        }
        manager->detachVerify(cfgMultiRtpOx, proc(&CConfigSupplier::onMultiRTPOXConfigVerify), true);
        detachUpdate(cfgMultiRtpOx, &CConfigSupplier::onMultiRTPOXConfigUpdate);
        manager->detachVerify(cfgMultiPs, proc(&CConfigSupplier::onMultiPSConfigVerify), true);
        detachUpdate(cfgMultiPs, &CConfigSupplier::onMultiPSConfigUpdate);
        manager->detachVerify(cfgMultiHpv, proc(&CConfigSupplier::onMultiRTPOXConfigVerify), true);
        detachUpdate(cfgMultiHpv, &CConfigSupplier::onMultiHPVConfigUpdate);
    } else if (name == cfgRemoteChannel || name == cfgRemoteDevice) {
        detachUpdate(cfgRemoteChannel, &CConfigSupplier::onRemoteChannelConfigUpdate);
        detachUpdate(cfgRemoteDevice, &CConfigSupplier::onRemoteDeviceConfigUpdate);
    }
}

} // namespace Ostrel::Flumen
