#include "Flumen/ICapacitySet.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ICapacitySet::IFactory::iid() { return "Flumen::CapacitySet"; }
ICapacitySet::IFactory::~IFactory() = default;

ICapacitySet::~ICapacitySet() = default;

bool ICapacitySet::setConfigCaps(Json::Value&) { return reserved(); }
bool ICapacitySet::getConfigCaps(Json::Value&) { return reserved(); }

bool ICapacitySet::rev_func30() { return reserved(); }
bool ICapacitySet::rev_func29() { return reserved(); }
bool ICapacitySet::rev_func28() { return reserved(); }
bool ICapacitySet::rev_func27() { return reserved(); }
bool ICapacitySet::rev_func26() { return reserved(); }
bool ICapacitySet::rev_func25() { return reserved(); }
bool ICapacitySet::rev_func24() { return reserved(); }
bool ICapacitySet::rev_func23() { return reserved(); }
bool ICapacitySet::rev_func22() { return reserved(); }
bool ICapacitySet::rev_func21() { return reserved(); }
bool ICapacitySet::rev_func20() { return reserved(); }
bool ICapacitySet::rev_func19() { return reserved(); }
bool ICapacitySet::rev_func18() { return reserved(); }
bool ICapacitySet::rev_func17() { return reserved(); }
bool ICapacitySet::rev_func16() { return reserved(); }
bool ICapacitySet::rev_func15() { return reserved(); }
bool ICapacitySet::rev_func14() { return reserved(); }
bool ICapacitySet::rev_func13() { return reserved(); }
bool ICapacitySet::rev_func12() { return reserved(); }
bool ICapacitySet::rev_func11() { return reserved(); }
bool ICapacitySet::rev_func10() { return reserved(); }
bool ICapacitySet::rev_func9() { return reserved(); }
bool ICapacitySet::rev_func8() { return reserved(); }
bool ICapacitySet::rev_func7() { return reserved(); }
bool ICapacitySet::rev_func6() { return reserved(); }
bool ICapacitySet::rev_func5() { return reserved(); }
bool ICapacitySet::rev_func4() { return reserved(); }
bool ICapacitySet::rev_func3() { return reserved(); }
bool ICapacitySet::rev_func2() { return reserved(); }
bool ICapacitySet::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
