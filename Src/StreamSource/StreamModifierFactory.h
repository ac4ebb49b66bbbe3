#pragma once

#include "Flumen/Export.h"
#include "Flumen/IStreamModifier.h"

#include <string>

namespace Ostrel::Flumen {

// The factory of a built-in modifier class, registered under its classId;
// each instance gets the stream's content text.
template <class Modifier>
class TStreamModifierFactory : public IStreamModifier::IFactory {
public:
    const char* getClassID() override { return Modifier::classId; }
    Component::IUnknown* create() override { return create(std::string()); }
    Component::IUnknown* create(const std::string& text) override { return new Modifier(text); }
};

} // namespace Ostrel::Flumen
