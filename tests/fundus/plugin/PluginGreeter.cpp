/*
 * Supplies a small component and its factory: initPluginGreeter registers one static factory under
 * iid(), and create() then allocates a new object per call, which lives until its destroy().
 */
#include "PluginGreeter.h"

#include "Component/Component.h"

namespace {

class CPluginGreeter : public IPluginGreeter {
public:
    // Objects must come from new, as create() makes them, and must not be touched after this call.
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {"CPluginGreeter", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026"}; }
    int currentUser() override { return Component::IClient::getCurrentUserID(); }
};

class CPluginGreeterFactory : public IPluginGreeter::IFactory {
public:
    ~CPluginGreeterFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return Component::localClassId; }
    Component::IUnknown* create() override { return new CPluginGreeter; }
};

} // namespace

const char* IPluginGreeter::IFactory::iid()
{
    return "Test.PluginGreeter";
}

IPluginGreeter::IFactory::~IFactory() = default;
IPluginGreeter::~IPluginGreeter() = default;

bool initPluginGreeter()
{
    static CPluginGreeterFactory factory;
    return Component::registerFactoryOnce(factory, IPluginGreeter::IFactory::iid());
}
