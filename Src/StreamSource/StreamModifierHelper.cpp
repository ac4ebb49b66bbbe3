#include "StreamSource/StreamModifierHelper.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"

#include <utility>

namespace Ostrel::Flumen {

CStreamModifierHelper& CStreamModifierHelper::instance()
{
    // Never destroyed: reactor threads may still use it while static objects
    // go away at exit.
    static CStreamModifierHelper* const helper = new CStreamModifierHelper();
    return *helper;
}

int CStreamModifierHelper::setDecodeInfo(const char* sourceId, void* owner, const StreamModifierPtr& modifier)
{
    if (!sourceId)
        return 0;
    DecodeInfo old;
    {
        Fundus::CGuard guard(m_mutex);
        auto found = m_entries.find(sourceId);
        if (found != m_entries.end()) {
            old = std::move(found->second);
            m_entries.erase(found);
        }
        m_entries.emplace(sourceId, DecodeInfo{owner, modifier});
    }
    // The replaced modifier's last reference may go here, outside the lock.
    return 0;
}

int CStreamModifierHelper::getDecodeInfo(const char* sourceId, StreamModifierPtr& out)
{
    if (!sourceId)
        return 0;
    StreamModifierPtr previous;
    {
        Fundus::CGuard guard(m_mutex);
        auto found = m_entries.find(sourceId);
        if (found != m_entries.end()) {
            previous = std::move(out);
            out = found->second.modifier;
        }
    }
    return 0;
}

int CStreamModifierHelper::clearDecodeInfo(const char* sourceId, void* owner)
{
    if (!sourceId)
        return 0;
    DecodeInfo old;
    {
        Fundus::CGuard guard(m_mutex);
        auto found = m_entries.find(sourceId);
        if (found == m_entries.end())
            return 0;
        if (found->second.owner != owner) {
            FLUMEN_LOG(logError, "[%p], srcid:%s modifier has been cleared already. \n", this,
                       redactUrlForLog(sourceId ? sourceId : "").c_str());
            return 0;
        }
        old = std::move(found->second);
        m_entries.erase(found);
    }
    return 0;
}

bool streamModifierClassId(const std::string& content, std::string& classId, bool& asked)
{
    classId.clear();
    asked = content.find("&encrypt=") != std::string::npos;
    if (!asked)
        return false;
    // Plain substring tests in this order: "&encrypt=12" still means scheme 1.
    static const std::pair<const char*, const char*> schemes[] = {
        {"&encrypt=1", "Local.MikeyEncrypt"},
        {"&encrypt=2", "Local.ZLVEncrypt"},
        {"&encrypt=3", "Local.OXEncrypt3"},
        {"&encrypt=4", "Local.OXEncrypt4"},
    };
    for (const auto& [key, id] : schemes) {
        if (content.find(key) != std::string::npos) {
            classId = id;
            return true;
        }
    }
    // Any other value is refused: text from a request URL never becomes a class id.
    FLUMEN_LOG(logError, "unsupported stream encryption requested \n");
    return false;
}

StreamModifierPtr createStreamModifier(const std::string& content, IStreamModifier::EventProc proc, bool& asked)
{
    std::string classId;
    if (!streamModifierClassId(content, classId, asked))
        return {};
    StreamModifierPtr modifier =
        Component::createComponentObject<IStreamModifier>(nullptr, Component::ClassID(classId.c_str()), content);
    if (!modifier) {
        FLUMEN_LOG(logError, "createComponentObject<IStreamModifier>(%s) failed \n", classId.c_str());
        return {};
    }
    if (!modifier->init(proc)) {
        FLUMEN_LOG(logError, "stream modifier %s init failed \n", classId.c_str());
        return {};
    }
    return modifier;
}

} // namespace Ostrel::Flumen
