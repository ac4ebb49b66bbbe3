#include "Config/CapacitySet.h"

#include "Component/ClassID.h"
#include "ComponentStep.h"
#include "Corsa/OXFrame.h"
#include "Flumen/InitFlumen.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

namespace {

constexpr unsigned maxTextLength = 128;

bool toBool(const Json::Value& value)
{
    if (value.isBool()) {
        return value.asBool();
    }
    return value.isNumeric() && value.asDouble() != 0.0;
}

void copyIf(const Json::Value& from, Json::Value& to, const char* key, bool (Json::Value::*kind)() const)
{
    if (from.isMember(key) && (from[key].*kind)()) {
        to[key] = from[key];
    }
}

class CCapacitySetFactory : public ICapacitySet::IFactory {
public:
    const char* getClassID() override { return Component::localClassId; }
    Component::IUnknown* create() override { return &CCapacitySet::instance(); }
};

} // namespace

CCapacitySet& CCapacitySet::instance()
{
    static CCapacitySet set;
    return set;
}

CCapacitySet::CCapacitySet()
{
    Json::Value& http = m_document["httpPrivate"];
    http["live"] = false;
    http["vod"] = false;
    http["talk"] = false;
    http["reusedRtspPort"] = true;
    FLUMEN_LOG(logDebug, "[%p], create CCapacitySet\n", static_cast<void*>(this));
}

CCapacitySet::~CCapacitySet() { FLUMEN_LOG(logInfo, "[%p], destory CCapacitySet \n", static_cast<void*>(this)); }

Fundus::CVersion CCapacitySet::getVersion() { return Fundus::CVersion("CCapacitySet", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026"); }

bool CCapacitySet::getConfigCaps(Json::Value& out)
{
    Fundus::CGuard guard(m_mutex);
    out = m_document;
    return true;
}

bool CCapacitySet::setConfigCaps(Json::Value& config)
{
    Fundus::CGuard guard(m_mutex);
    if (config.isNull()) {
        FLUMEN_LOG(logError, "[%p], setConfigCaps config is null \n", static_cast<void*>(this));
        return false;
    }
    if (!config.isObject()) {
        FLUMEN_LOG(logError, "[%p], setConfigCaps Json::Value is invalid, config:\n%s\n", static_cast<void*>(this),
                   config.toStyledString().c_str());
        return false;
    }
    if (config.isMember("httpPrivate") && config["httpPrivate"].isObject()) {
        const Json::Value& in = config["httpPrivate"];
        if (!in.isMember("live") && !in.isMember("vod") && !in.isMember("talk") && !in.isMember("linkMode") &&
            !in.isMember("adaptiveStream")) {
            FLUMEN_LOG(logError, "[%p], setConfigCaps Json::Value is invalid, config:\n%s\n",
                       static_cast<void*>(this), config.toStyledString().c_str());
            return false;
        }
        Json::Value& out = m_document["httpPrivate"];
        for (const char* key : {"live", "vod", "talk"}) {
            if (in.isMember(key)) {
                out[key] = toBool(in[key]);
            }
        }
        copyIf(in, out, "linkMode", &Json::Value::isString);
        copyIf(in, out, "adaptiveStream", &Json::Value::isString);
        copyIf(in, out, "playReverseMaxSpeed", &Json::Value::isDouble);
        copyIf(in, out, "playForwardMaxSpeed", &Json::Value::isDouble);
        if (in.isMember("transport") && in["transport"].isObject()) {
            copyIf(in["transport"], out["transport"], "LHTS", &Json::Value::isBool);
            copyIf(in["transport"], out["transport"], "QCTS", &Json::Value::isBool);
        }
        if (in.isMember("push") && in["push"].isObject()) {
            for (const char* key : {"live", "vod", "talk"}) {
                copyIf(in["push"], out["push"], key, &Json::Value::isBool);
            }
        }
    }
    if (config.isMember("commonSet") && config["commonSet"].isObject()) {
        const Json::Value& in = config["commonSet"];
        Json::Value& out = m_document["commonSet"];
        if (in.isMember("privateStream") && in["privateStream"].isString()) {
            const std::string text = in["privateStream"].asString();
            out["privateStream"] = text;
            Corsa::COXFrame::SetFrameHeadFlag(text.c_str(), static_cast<int>(text.size()));
        }
        if (in.isMember("StreamExtend") && in["StreamExtend"].isArray()) {
            for (const Json::Value& element : in["StreamExtend"]) {
                if (element.isString()) {
                    const std::string text = element.asString();
                    Corsa::COXFrame::ExtendStreamHead(text.c_str(), static_cast<int>(text.size()));
                }
            }
        }
        for (const char* key : {"summary", "protocolStyle"}) {
            if (in.isMember(key) && in[key].isString()) {
                const std::string text = in[key].asString();
                if (text.empty() || text.size() > maxTextLength) {
                    FLUMEN_LOG(logError, "[%p], invalid %s string length:%d\n", static_cast<void*>(this), key,
                               static_cast<int>(text.size()));
                    return false;
                }
                out[key] = text;
            }
        }
        copyIf(in, out, "lumatikType", &Json::Value::isString);
        if (out.empty()) {
            m_document.removeMember("commonSet");
        }
    }
    FLUMEN_LOG(logInfo, "[%p], setConfigCaps Json::Value is valid, config:\n%s\n", static_cast<void*>(this),
               config.toStyledString().c_str());
    return true;
}

} // namespace Ostrel::Flumen

void initFlumenCapacitySetComponent()
{
    using namespace Ostrel::Flumen;
    static CCapacitySetFactory factory;
    registerComponentStep("initFlumenCapacitySetComponent", factory, ICapacitySet::IFactory::iid());
}
