#include "Flumen/Debug/IDebugCmdParser.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

IDebugCmdParser::~IDebugCmdParser() = default;

bool IDebugCmdParser::rev_func30() { return reserved(); }
bool IDebugCmdParser::rev_func29() { return reserved(); }
bool IDebugCmdParser::rev_func28() { return reserved(); }
bool IDebugCmdParser::rev_func27() { return reserved(); }
bool IDebugCmdParser::rev_func26() { return reserved(); }
bool IDebugCmdParser::rev_func25() { return reserved(); }
bool IDebugCmdParser::rev_func24() { return reserved(); }
bool IDebugCmdParser::rev_func23() { return reserved(); }
bool IDebugCmdParser::rev_func22() { return reserved(); }
bool IDebugCmdParser::rev_func21() { return reserved(); }
bool IDebugCmdParser::rev_func20() { return reserved(); }
bool IDebugCmdParser::rev_func19() { return reserved(); }
bool IDebugCmdParser::rev_func18() { return reserved(); }
bool IDebugCmdParser::rev_func17() { return reserved(); }
bool IDebugCmdParser::rev_func16() { return reserved(); }
bool IDebugCmdParser::rev_func15() { return reserved(); }
bool IDebugCmdParser::rev_func14() { return reserved(); }
bool IDebugCmdParser::rev_func13() { return reserved(); }
bool IDebugCmdParser::rev_func12() { return reserved(); }
bool IDebugCmdParser::rev_func11() { return reserved(); }
bool IDebugCmdParser::rev_func10() { return reserved(); }
bool IDebugCmdParser::rev_func9() { return reserved(); }
bool IDebugCmdParser::rev_func8() { return reserved(); }
bool IDebugCmdParser::rev_func7() { return reserved(); }
bool IDebugCmdParser::rev_func6() { return reserved(); }
bool IDebugCmdParser::rev_func5() { return reserved(); }
bool IDebugCmdParser::rev_func4() { return reserved(); }
bool IDebugCmdParser::rev_func3() { return reserved(); }
bool IDebugCmdParser::rev_func2() { return reserved(); }
bool IDebugCmdParser::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
