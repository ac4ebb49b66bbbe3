#include "Rtsp/RtspDefs.h"

#include "Component/Component.h"
#include "Function/IDiagnosis.h"
#include "Manager/IConfigManager.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Ostrel::Flumen;

namespace {

class CFakeDiagnosis : public Function::IDiagnosis {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return {}; }
    bool setInfo(const DiagnosisInfo& info) override
    {
        records.push_back(info);
        return true;
    }
    std::vector<DiagnosisInfo> records;
};

class CFakeConfigManager : public Manager::IConfigManager {
public:
    void destroy() override {}
    Fundus::CVersion getVersion() override { return {}; }
    bool getConfig(const char* name, Json::Value& table) override
    {
        if (std::string(name) != "Qos" || qos.isNull())
            return false;
        table = qos;
        return true;
    }
    Json::Value qos;
};

template <class Factory, class Object>
class TFakeFactory : public Factory {
public:
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override { return &object; }
    Object object;
};

} // namespace

TEST(RtspHostReports, DiagnosisGetsTheCode)
{
    reportDgsError(0x110a0001); // no diagnosis component: only logged

    TFakeFactory<Function::IDiagnosis::IFactory, CFakeDiagnosis> factory;
    ASSERT_TRUE(factory.registerFactory(Function::IDiagnosis::IFactory::iid()));
    reportDgsError(0x110a0003);
    factory.unregisterFactory(Function::IDiagnosis::IFactory::iid());
    ASSERT_EQ(factory.object.records.size(), 1u);
    EXPECT_EQ(factory.object.records[0].code, 0x110a0003u);
    EXPECT_GT(factory.object.records[0].time, 0u);
}

TEST(RtspHostReports, LiveVideoQosSettingIsChecked)
{
    EXPECT_EQ(socket_set_Qos_LiveVideo(5), -1); // no configuration manager

    TFakeFactory<Manager::IConfigManager::IFactory, CFakeConfigManager> factory;
    ASSERT_TRUE(factory.registerFactory(Manager::IConfigManager::IFactory::iid()));
    EXPECT_EQ(socket_set_Qos_LiveVideo(5), -1); // no "Qos" table
    factory.object.qos["LiveVideo"] = "high";
    EXPECT_EQ(socket_set_Qos_LiveVideo(5), -1);
    factory.object.qos["LiveVideo"] = 46;
    EXPECT_EQ(socket_set_Qos_LiveVideo(5), 0);
    factory.unregisterFactory(Manager::IConfigManager::IFactory::iid());
}
