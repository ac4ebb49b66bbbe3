#pragma once

#include "Manager/IVantor.h"

#include <mutex>
#include <string>

namespace Host {

// "Vantor", the product definition: named values (such as "ValidMultiRTPVA"
// and "MaxRemoteInputChannels"), product definitions ("VideoInputChannels",
// "Device") and the device id.
class CVantor : public Manager::IVantor {
public:
    CVantor(Json::Value values, Json::Value definitions, std::string deviceId);

    void destroy() override {}
    Fundus::CVersion getVersion() override;

    bool getValue(const char* name, Json::Value& value) override;
    bool getProductDefinition(const char* name, Json::Value& value) override;
    bool getDeviceId(std::string& id) override;

    void setValue(const std::string& name, const Json::Value& value);

private:
    mutable std::mutex m_mutex;
    Json::Value m_values;
    Json::Value m_definitions;
    std::string m_deviceId;
};

} // namespace Host
