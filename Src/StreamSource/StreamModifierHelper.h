#pragma once

#include "Component/ComPtr.h"
#include "Flumen/Export.h"
#include "Flumen/IStreamModifier.h"
#include "Fundus/Mutex.h"

#include <map>
#include <string>

namespace Ostrel::Flumen {

using StreamModifierPtr = Component::TComPtr<IStreamModifier>;

// Process-wide table from source id to the modifier of a live stream, so
// that a back channel made later for the same stream decrypts with the same
// key. Every operation runs under the table's mutex and returns 0.
class FLUMEN_INTERNAL CStreamModifierHelper {
public:
    static CStreamModifierHelper& instance();

    // Replaces any entry of that source id.
    int setDecodeInfo(const char* sourceId, void* owner, const StreamModifierPtr& modifier);
    // out takes the entry's modifier when there is one, else stays as it was.
    int getDecodeInfo(const char* sourceId, StreamModifierPtr& out);
    // Removes the entry only when owner registered it (a newer source may have replaced it).
    int clearDecodeInfo(const char* sourceId, void* owner);

    CStreamModifierHelper() = default;
    CStreamModifierHelper(const CStreamModifierHelper&) = delete;
    CStreamModifierHelper& operator=(const CStreamModifierHelper&) = delete;

private:
    struct DecodeInfo {
        void* owner = nullptr;
        StreamModifierPtr modifier;
    };

    Fundus::CMutex m_mutex;
    std::map<std::string, DecodeInfo> m_entries;
};

// The class id that a content text's "&encrypt=" value asks for: false when
// the text asks for none (classId left empty) and when the value is not one
// of the library's schemes (classId set to "", refused).
FLUMEN_INTERNAL bool streamModifierClassId(const std::string& content, std::string& classId, bool& asked);

// Makes and configures (init with proc) the modifier a content text asks
// for; empty when the text asks for none or on failure (asked tells them apart).
FLUMEN_INTERNAL StreamModifierPtr createStreamModifier(const std::string& content, IStreamModifier::EventProc proc,
                                                       bool& asked);

} // namespace Ostrel::Flumen
