/*
 * Default bodies of the stream URL interface: each operation fails with the reserved error until
 * an implementation overrides it.
 */
#include "Flumen/IStreamUrlService.h"

#include "Fundus/Error.h"

namespace Ostrel::Flumen {

namespace {

// Returns false so that callers can set the error and fail in one statement; their output
// arguments stay untouched.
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

} // namespace Ostrel::Flumen
