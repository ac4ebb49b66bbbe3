// The procedures the host calls when a table changes (update) or is about to
// change (verify).
#include "Config/ConfigRecordReader.h"
#include "Config/ConfigSupplier.h"
#include "Config/ConfigVerify.h"
#include "Config/MulticastConfigReader.h"
#include "Flumen/Config/ConfigTableNames.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

// Calls the observer with a record made new for this update; the supplier's
// reference goes when this returns.
template <class Record>
int hand(const CConfigSupplier::Observer& observer, const char* name, const Memory::TSharedPtr<Record>& record)
{
    Memory::TSharedPtr<IConfigItems> base = record;
    return observer(std::string(name), base);
}

// A table of another kind than its readers expect (a host bug, a hand-edited
// file) is refused with a log line: nothing reaches the observer, so the last
// good values stay in force.
bool hasShape(const Json::Value& table, Json::ValueType kind, const char* name, int& result, const void* owner)
{
    if (table.type() == kind) {
        return true;
    }
    FLUMEN_LOG(logError, "[%p], %s table refused: %s expected, the last values stay\n", owner, name,
               kind == Json::objectValue ? "an object" : "an array");
    result |= resultRefused;
    return false;
}

} // namespace

void CConfigSupplier::onRtspConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::objectValue, cfgRtsp, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgRtsp);
    if (observer.empty()) {
        return;
    }
    if (hand(observer, cfgRtsp, readRtspConfig(table)) < 0) {
        FLUMEN_LOG(logWarn, "[%p], onRtspConfigUpdate failed. \n", static_cast<void*>(this));
        result |= resultRefused;
    }
}

void CConfigSupplier::onQosConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::objectValue, cfgQos, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgQos);
    if (!observer.empty()) {
        hand(observer, cfgQos, readQosConfig(table));
    }
}

void CConfigSupplier::onNtpConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::objectValue, cfgNtp, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgNtp);
    if (!observer.empty()) {
        hand(observer, cfgNtp, readNtpConfig(table));
    }
}

void CConfigSupplier::onRemoteChannelConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgRemoteChannel, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgRemoteChannel);
    if (!observer.empty()) {
        hand(observer, cfgRemoteChannel, readRemoteChannelsConfig(table));
    }
}

void CConfigSupplier::onRemoteDeviceConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::objectValue, cfgRemoteDevice, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgRemoteDevice);
    if (!observer.empty()) {
        hand(observer, cfgRemoteDevice, readRemoteDevicesConfig(table));
    }
}

void CConfigSupplier::onEncodeConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgEncode, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgEncode);
    if (observer.empty()) {
        return;
    }
    auto record = readEncodeConfig(table, this);
    if (record) {
        hand(observer, cfgEncode, record);
    }
}

void CConfigSupplier::onPliantAdaptorConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgPliantAdaptEncode, result, this)) {
        return;
    }
    Observer observer = findObserver(cfgPliantAdaptEncode);
    if (!observer.empty()) {
        hand(observer, cfgPliantAdaptEncode, readPliantAdaptorConfig(table, this));
    }
}

void CConfigSupplier::deliverMulticast(bool deliver)
{
    Observer observer = findObserver(cfgMulticast);
    if (deliver && !observer.empty() && m_multicast) {
        hand(observer, cfgMulticast, m_multicast);
    }
}

// All five multicast tables fill the one record under the lock and hand it
// to the "Multicast" observer; nothing is read when nobody listens.
void CConfigSupplier::onMulticastConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::objectValue, cfgMulticast, result, this)) {
        return;
    }
    if (findObserver(cfgMulticast).empty() || !m_multicast) {
        return;
    }
    deliverMulticast(fillMulticastTable(table, *m_multicast, separateAudioVideoMulticast(), this));
}

void CConfigSupplier::onMultiRTPAVConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgMultiRtpAv, result, this)) {
        return;
    }
    if (findObserver(cfgMulticast).empty() || !m_multicast) {
        return;
    }
    deliverMulticast(fillMultiRtpAvTable(table, *m_multicast, this));
}

void CConfigSupplier::onMultiRTPOXConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgMultiRtpOx, result, this)) {
        return;
    }
    if (findObserver(cfgMulticast).empty() || !m_multicast) {
        return;
    }
    deliverMulticast(
        fillMultiRtpPvTable(table, m_multicast->m_ox_multicast, m_multicast->m_ox_multicast_count, this));
}

void CConfigSupplier::onMultiHPVConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgMultiHpv, result, this)) {
        return;
    }
    if (findObserver(cfgMulticast).empty() || !m_multicast) {
        return;
    }
    deliverMulticast(
        fillMultiRtpPvTable(table, m_multicast->m_hpv_multicast, m_multicast->m_hpv_multicast_count, this));
}

void CConfigSupplier::onMultiPSConfigUpdate(const Json::Value& table, int& result)
{
    Fundus::CGuard guard(m_mutex);
    if (!hasShape(table, Json::arrayValue, cfgMultiPs, result, this)) {
        return;
    }
    if (findObserver(cfgMulticast).empty() || !m_multicast) {
        return;
    }
    deliverMulticast(fillMultiPsTable(table, *m_multicast, this));
}

// Verify procedures read only the table and the product flag: no lock.
void CConfigSupplier::onRTSPConfigVerify(const Json::Value& table, int& result)
{
    verifyRtspTable(table, result, this);
}

void CConfigSupplier::onMulticastConfigVerify(const Json::Value& table, int& result)
{
    verifyMulticastTable(table, result, separateAudioVideoMulticast(), this);
}

void CConfigSupplier::onMultiRTPAVConfigVerify(const Json::Value& table, int& result)
{
    verifyMultiRtpAvTable(table, result, this);
}

void CConfigSupplier::onMultiRTPOXConfigVerify(const Json::Value& table, int& result)
{
    verifyMultiRtpPvTable(table, result, this);
}

void CConfigSupplier::onMultiPSConfigVerify(const Json::Value& table, int& result)
{
    verifyMultiPsTable(table, result, this);
}

} // namespace Ostrel::Flumen
