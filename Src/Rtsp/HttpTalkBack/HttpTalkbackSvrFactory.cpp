// The "HttpTalkbackSvrSession" component: one session per connection.
#include "Component/FactoryRegistration.h"
#include "FlumenLog.h"
#include "Rtsp/HttpTalkBack/HttpTalkbackSvrSession.h"

#include <new>

namespace Ostrel::Flumen {

namespace {

class CHttpTalkbackSvrFactory : public IHttpTalkbackSvrSession::IFactory {
public:
    ~CHttpTalkbackSvrFactory() override { unregisterFactory(IHttpTalkbackSvrSession::IFactory::iid()); }
    const char* getClassID() override { return "Local"; }
    Component::IUnknown* create() override
    {
        auto* session = new (std::nothrow) CHttpTalkbackSvrSession();
        if (!session) {
            FLUMEN_LOG(logError, "new CHttpTalkbackSvrSession failed\n");
            return nullptr;
        }
        return static_cast<IHttpTalkbackSvrSession*>(session);
    }
};

} // namespace

} // namespace Ostrel::Flumen

void initFlumenHttpTalkbackSvrComponent()
{
    using namespace Ostrel::Flumen;
    FLUMEN_LOG(logInfo, "[FlumenComponent] initFlumenHttpTalkbackSvrComponent \n");
    static CHttpTalkbackSvrFactory factory;
    Component::registerFactoryOnce(factory, IHttpTalkbackSvrSession::IFactory::iid());
}
