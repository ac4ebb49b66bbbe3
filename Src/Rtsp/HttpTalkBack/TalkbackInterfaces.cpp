// The defaults and names of the two talkback interfaces.
#include "Flumen/IHttpTalkbackSvrSession.h"
#include "Flumen/ITalkback.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

const char* ITalkback::IFactory::iid() { return "Talkback"; }
ITalkback::IFactory::~IFactory() = default;
ITalkback::~ITalkback() = default;

bool ITalkback::close() { return reserved(); }
bool ITalkback::start(const char*, int, int) { return reserved(); }
bool ITalkback::attach(const FrameProc&) { return reserved(); }
bool ITalkback::put(const signed char*, uint64_t) { return reserved(); }
bool ITalkback::setAuthorization(const char*, const char*) { return reserved(); }
bool ITalkback::setconfig(HttpTalkClientConfig, const void*, int) { return reserved(); }

const char* IHttpTalkbackSvrSession::IFactory::iid() { return "HttpTalkbackSvrSession"; }
IHttpTalkbackSvrSession::IFactory::~IFactory() = default;
IHttpTalkbackSvrSession::~IHttpTalkbackSvrSession() = default;

bool IHttpTalkbackSvrSession::init(const Memory::TSharedPtr<Tessel::CSock>&, const char*, int) { return reserved(); }

} // namespace Ostrel::Flumen
