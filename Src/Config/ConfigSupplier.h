#pragma once

#include "Flumen/Config/ConfigItems.h"
#include "Fundus/Function.h"
#include "Fundus/Mutex.h"
#include "Memory/SharedPtr.h"

#include <json/value.h>

#include <map>
#include <string>

namespace Ostrel::Flumen {

// Bridge between the host's configuration manager and one library component.
// The component registers an observer per table name, then asks the supplier
// to register the name with the host; from then on every accepted change of
// the table reaches the observer as a configuration record. The first
// delivery runs inside registerConfigCallback on the caller's thread, later
// ones on the host's notifying thread, always with the supplier's recursive
// mutex held: an observer must not wait for a thread that needs this supplier.
//
// Created by createConfigSupplier and ended by destroyConfigSupplier (which
// detaches every registered name from the host first).
class FLUMEN_INTERNAL CConfigSupplier {
public:
    using Observer = Fundus::TFunction2<int, const std::string&, const Memory::TSharedPtr<IConfigItems>&>;

    // Writes the default tables once per process; null when that failed.
    static CConfigSupplier* createConfigSupplier();
    static void destroyConfigSupplier(CConfigSupplier* supplier);
    // Once per process: the default tables into the host. Later calls return
    // true without writing, also when the first found no configuration manager.
    static bool setDefaultCfg();
    // Whether the product has separate audio and video multicast (read by setDefaultCfg).
    static bool separateAudioVideoMulticast();

    int registerConfigObserver(const std::string& name, const Observer& observer);
    int unregisterConfigObserver(const std::string& name, const Observer& observer);
    // 0 registered (also for a failed "Encode" and for a name that is not a
    // table), -1 when the host has no configuration manager or the table
    // cannot be read.
    int registerConfigCallback(const std::string& name);
    void unregisterConfigCallback(const std::string& name);

    // The procedures the host calls (public so that the host-side procedures
    // can be bound; the host calls them through the function objects).
    void onRtspConfigUpdate(const Json::Value& table, int& result);
    void onQosConfigUpdate(const Json::Value& table, int& result);
    void onNtpConfigUpdate(const Json::Value& table, int& result);
    void onMulticastConfigUpdate(const Json::Value& table, int& result);
    void onMultiRTPAVConfigUpdate(const Json::Value& table, int& result);
    void onMultiRTPOXConfigUpdate(const Json::Value& table, int& result);
    void onMultiPSConfigUpdate(const Json::Value& table, int& result);
    void onMultiHPVConfigUpdate(const Json::Value& table, int& result);
    void onRemoteChannelConfigUpdate(const Json::Value& table, int& result);
    void onRemoteDeviceConfigUpdate(const Json::Value& table, int& result);
    void onEncodeConfigUpdate(const Json::Value& table, int& result);
    void onPliantAdaptorConfigUpdate(const Json::Value& table, int& result);
    void onRTSPConfigVerify(const Json::Value& table, int& result);
    void onMulticastConfigVerify(const Json::Value& table, int& result);
    void onMultiRTPAVConfigVerify(const Json::Value& table, int& result);
    void onMultiRTPOXConfigVerify(const Json::Value& table, int& result);
    void onMultiPSConfigVerify(const Json::Value& table, int& result);

private:
    CConfigSupplier();
    ~CConfigSupplier();
    CConfigSupplier(const CConfigSupplier&) = delete;
    CConfigSupplier& operator=(const CConfigSupplier&) = delete;

    using Proc = Fundus::TFunction2<void, const Json::Value&, int&>;
    using Member = void (CConfigSupplier::*)(const Json::Value&, int&);
    Proc proc(Member member) { return Proc(member, this); }

    int registerSimple(const char* name, Member update, Member verify, const char* readFailure, bool failOnRead,
                       bool deliverBeforeAttach);
    int registerMulticast();
    int registerEncode();

    // Under the lock: the observer of `name`, or an empty one.
    Observer findObserver(const char* name);
    // Calls the "Multicast" observer with the shared record when `deliver`.
    void deliverMulticast(bool deliver);

    Fundus::CRecursiveMutex m_mutex;
    std::map<std::string, Observer> m_observers;
    Memory::TSharedPtr<CMulticastConfig> m_multicast;
};

} // namespace Ostrel::Flumen
