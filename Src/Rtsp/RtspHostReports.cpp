/*
 * Connects the RTSP code to two host components, each looked up afresh on every call, with no
 * state kept between calls. One function hands an error code and the current time to the diagnosis
 * component and reports trouble only in the log. The other checks the configured Qos entry and
 * tells its caller the outcome as 0 or -1.
 */
#include "Rtsp/RtspDefs.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Function/IDiagnosis.h"
#include "Fundus/Error.h"
#include "Fundus/Time.h"
#include "Manager/IConfigManager.h"

#include <json/value.h>

namespace Ostrel::Flumen {

void reportDgsError(uint32_t code)
{
    auto diagnosis =
        Component::getComponentInstance<Function::IDiagnosis>(Component::ClassID::local, Component::ServerInfo::none);
    if (!diagnosis) {
        FLUMEN_LOG(logError, "getComponentInstance IDiagnosis failed\n");
        return;
    }
    Function::IDiagnosis::DiagnosisInfo info;
    info.time = static_cast<uint32_t>(Fundus::CTime::getCurrentTime().makeTime());
    info.code = code;
    if (!diagnosis->setInfo(info))
        FLUMEN_LOG(logError, "setInfo failed\n");
}

int socket_set_Qos_LiveVideo(int socketHandle)
{
    auto config = Component::getComponentInstance<Manager::IConfigManager>(Component::ClassID::local,
                                                                           Component::ServerInfo::none);
    if (!config) {
        FLUMEN_LOG(logWarn, "get config manager fail, errno=%d \n", Fundus::getLastError());
        return -1;
    }
    Json::Value table;
    if (!config->getConfig("Qos", table)) {
        FLUMEN_LOG(logDebug, "get Qos config failed \n");
        return -1;
    }
    // isObject has to be tested first: jsoncpp's isMember and string-key lookup fail hard on an
    // array or a plain number. A LiveVideo written as a string is refused too.
    if (!table.isObject() || !table.isMember("LiveVideo") || !table["LiveVideo"].isInt()) {
        FLUMEN_LOG(logError, "Set Qos Failed. config LiveVideo error \n");
        return -1;
    }
    // The value is validated here; marking the media socket is left to the
    // platform that owns it.
    return 0;
}

} // namespace Ostrel::Flumen
