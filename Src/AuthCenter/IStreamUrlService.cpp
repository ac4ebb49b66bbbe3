#include "Flumen/IStreamUrlService.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

bool reserved()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

} // namespace

const char* IStreamUrlService::IFactory::iid() { return "Flumen::StreamUrlService"; }
IStreamUrlService::IFactory::~IFactory() = default;

bool IStreamUrlService::getUrl(int protocol, int type, StreamUrlOpt& option, std::vector<std::string>& urls)
{
    return reserved();
}
bool IStreamUrlService::registerSourceProc(int protocol, int type, SourceProc proc) { return reserved(); }
bool IStreamUrlService::verifyUrl(std::string& url) { return reserved(); }
bool IStreamUrlService::rev_func29() { return reserved(); }
bool IStreamUrlService::rev_func28() { return reserved(); }
bool IStreamUrlService::rev_func27() { return reserved(); }
bool IStreamUrlService::rev_func26() { return reserved(); }
bool IStreamUrlService::rev_func25() { return reserved(); }
bool IStreamUrlService::rev_func24() { return reserved(); }
bool IStreamUrlService::rev_func23() { return reserved(); }
bool IStreamUrlService::rev_func22() { return reserved(); }
bool IStreamUrlService::rev_func21() { return reserved(); }
bool IStreamUrlService::rev_func20() { return reserved(); }
bool IStreamUrlService::rev_func19() { return reserved(); }
bool IStreamUrlService::rev_func18() { return reserved(); }
bool IStreamUrlService::rev_func17() { return reserved(); }
bool IStreamUrlService::rev_func16() { return reserved(); }
bool IStreamUrlService::rev_func15() { return reserved(); }
bool IStreamUrlService::rev_func14() { return reserved(); }
bool IStreamUrlService::rev_func13() { return reserved(); }
bool IStreamUrlService::rev_func12() { return reserved(); }
bool IStreamUrlService::rev_func11() { return reserved(); }
bool IStreamUrlService::rev_func10() { return reserved(); }
bool IStreamUrlService::rev_func9() { return reserved(); }
bool IStreamUrlService::rev_func8() { return reserved(); }
bool IStreamUrlService::rev_func7() { return reserved(); }
bool IStreamUrlService::rev_func6() { return reserved(); }
bool IStreamUrlService::rev_func5() { return reserved(); }
bool IStreamUrlService::rev_func4() { return reserved(); }
bool IStreamUrlService::rev_func3() { return reserved(); }
bool IStreamUrlService::rev_func2() { return reserved(); }
bool IStreamUrlService::rev_func1() { return reserved(); }

} // namespace Ostrel::Flumen
