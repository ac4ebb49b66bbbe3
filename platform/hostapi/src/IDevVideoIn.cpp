#include "Media/IDevVideoIn.h"

#include "HostApiDefaults.h"

namespace Media {

const char* IDevVideoIn::IFactory::iid() { return "DevVideoIn"; }
IDevVideoIn::IFactory::~IFactory() = default;
bool IDevVideoIn::IFactory::getChannelCount(int& count) { return reserved(); }
IDevVideoIn::~IDevVideoIn() = default;
bool IDevVideoIn::rev_func32() { return reserved(); }
bool IDevVideoIn::rev_func31() { return reserved(); }
bool IDevVideoIn::rev_func30() { return reserved(); }
bool IDevVideoIn::rev_func29() { return reserved(); }
bool IDevVideoIn::rev_func28() { return reserved(); }
bool IDevVideoIn::rev_func27() { return reserved(); }
bool IDevVideoIn::rev_func26() { return reserved(); }
bool IDevVideoIn::rev_func25() { return reserved(); }
bool IDevVideoIn::rev_func24() { return reserved(); }
bool IDevVideoIn::rev_func23() { return reserved(); }
bool IDevVideoIn::rev_func22() { return reserved(); }
bool IDevVideoIn::rev_func21() { return reserved(); }
bool IDevVideoIn::rev_func20() { return reserved(); }
bool IDevVideoIn::rev_func19() { return reserved(); }
bool IDevVideoIn::rev_func18() { return reserved(); }
bool IDevVideoIn::rev_func17() { return reserved(); }
bool IDevVideoIn::rev_func16() { return reserved(); }
bool IDevVideoIn::rev_func15() { return reserved(); }
bool IDevVideoIn::rev_func14() { return reserved(); }
bool IDevVideoIn::rev_func13() { return reserved(); }
bool IDevVideoIn::rev_func12() { return reserved(); }
bool IDevVideoIn::rev_func11() { return reserved(); }
bool IDevVideoIn::rev_func10() { return reserved(); }
bool IDevVideoIn::rev_func9() { return reserved(); }
bool IDevVideoIn::rev_func8() { return reserved(); }
bool IDevVideoIn::rev_func7() { return reserved(); }
bool IDevVideoIn::rev_func6() { return reserved(); }
bool IDevVideoIn::rev_func5() { return reserved(); }
bool IDevVideoIn::rev_func4() { return reserved(); }
bool IDevVideoIn::rev_func3() { return reserved(); }
bool IDevVideoIn::rev_func2() { return reserved(); }
bool IDevVideoIn::rev_func1() { return reserved(); }

} // namespace Media
