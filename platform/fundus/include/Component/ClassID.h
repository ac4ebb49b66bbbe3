#pragma once

#include "Fundus/Export.h"

namespace Component {

// The class id a factory answers, telling apart factories of one component
// name. ClassID::local (and a null text) stands for "Local"; any other text
// matches exactly.
struct FUNDUS_API ClassID {
    const char* text = nullptr;

    constexpr ClassID() = default;
    constexpr ClassID(const char* classText) : text(classText) {}

    static const ClassID local;

    // The text a factory must answer to match: "Local" for local / null.
    const char* name() const { return text ? text : "Local"; }
    // Whether a factory answering factoryClassId matches this id.
    bool matches(const char* factoryClassId) const;
};

inline constexpr const char* localClassId = "Local";

} // namespace Component
