/*
 * Supplies the fallback behaviour of the interfaces between the private HTTP server and its host,
 * with the names their factories are known by. An implementation overrides what it supports, and a
 * call to anything else ends in a body here. These bodies keep no state and ignore their
 * arguments; they report through notImplemented(), reserved() or a bare -1, or do nothing where
 * there is no result.
 */
#include "Flumen/HttpOxHostInterfaces.h"
#include "Flumen/HttpOxMediaInterfaces.h"
#include "Flumen/IHttpOxSvr.h"

#include "Component/Component.h"
#include "Http/HttpOx/Server/IHttpOxWebSocketComponent.h"
#include "ReservedOperation.h"

namespace Ostrel::Flumen {

// The name a factory is registered and looked up by. It is part of the contract with the host: if
// one side changes the text, the two no longer find each other.
const char* IMessageNotifier::IFactory::iid() { return "Flumen::MessageNotifier"; }
IMessageNotifier::IFactory::~IFactory() = default;
IMessageNotifier::~IMessageNotifier() = default;
// The reply object is not filled in, so a caller must look at the result before it reads the
// reply.
int IMessageNotifier::notifyProcess(const InHttpOxMsg&, OutHttpOxMsg&) { return notImplemented(); }
int IMessageNotifier::notifyEnd(const InHttpOxMsg&, OutHttpOxMsg&) { return notImplemented(); }
int IMessageNotifier::notifySessionInfo(Json::Value&) { return notImplemented(); }

// The interface is chosen by the template argument alone; the class id and server info select the
// implementation. Note the order: the session id comes first here but goes last to getComponent,
// as the argument for creating the object.
Component::TComPtr<IMessageNotifier> createMessageNotifier(const std::string& sessionId,
                                                           const Component::ClassID& classId,
                                                           const Component::ServerInfo& serverInfo)
{
    return Component::getComponent<IMessageNotifier>(classId, serverInfo, sessionId);
}

const char* IHttpOxSessionObserver::IFactory::iid() { return "Flumen::IHttpOxSessionObserver"; }
IHttpOxSessionObserver::IFactory::~IFactory() = default;
IHttpOxSessionObserver::~IHttpOxSessionObserver() = default;
// Answers through reserved() because the result is a bool; the two int methods below use
// notImplemented().
bool IHttpOxSessionObserver::flowSubscription(FlowSubscribe&) { return reserved(); }
int IHttpOxSessionObserver::notifyFlowInfo(FlowInfo&) { return notImplemented(); }
int IHttpOxSessionObserver::getNotifyStrategy(Corsa::FlowNotifyStrategy&) { return notImplemented(); }

const char* IHttpStreamSink::IFactory::iid() { return "Flumen::HttpStreamSink"; }
IHttpStreamSink::IFactory::~IFactory() = default;
IHttpStreamSink::~IHttpStreamSink() = default;
// The callback is dropped, not stored, so a sink that leaves this method alone never raises an
// event through it.
int IHttpStreamSink::start(EventProc) { return notImplemented(); }
int IHttpStreamSink::put(int, Corsa::CMediaFrame&) { return notImplemented(); }
int IHttpStreamSink::getConfig(Json::Value&) { return notImplemented(); }
int IHttpStreamSink::stop() { return notImplemented(); }
// The output argument keeps its old value; the result alone tells that no error code was
// delivered.
int IHttpStreamSink::getErrorCode(int&) { return notImplemented(); }
int IHttpStreamSink::enableOneMedia(int) { return notImplemented(); }
int IHttpStreamSink::disableOneMedia(int, std::string&) { return notImplemented(); }
int IHttpStreamSink::setOption(int, const void*, unsigned int) { return notImplemented(); }

IStreamControl::~IStreamControl() = default;
// Two groups of fallbacks: from here to setConfig the answer is a bare -1, from initExt on it
// comes from notImplemented(). Keep a method in its group, since callers may compare the result.
int IStreamControl::resume() { return -1; }
int IStreamControl::getErrorCode(unsigned int&) { return -1; }
int IStreamControl::setPlayInfo(Corsa::RangeInfo&, float, bool) { return -1; }
int IStreamControl::setCrossFileInfo(const Corsa::CrossFileInfo&) { return -1; }
// The range is left unwritten, so a caller that ignores the -1 reads whatever it had put there.
int IStreamControl::getFileRange(uint64_t&) { return -1; }
// Without a result, a caller cannot tell this empty body from a real dump.
void IStreamControl::Dump() {}
int IStreamControl::setConfig(StreamControlConfig, void*, int) { return -1; }
// The socket is taken by reference but neither kept nor reset, so it stays with the caller after
// the refusal.
int IStreamControl::initExt(Memory::TSharedPtr<Tessel::CSock>&, const std::string&, const Json::Value&)
{
    return notImplemented();
}
int IStreamControl::streamControl(const Json::Value&) { return notImplemented(); }
int IStreamControl::GetStatisticInfo(int&, uint64_t&, uint64_t&) { return notImplemented(); }
int IStreamControl::getErrorInfo(unsigned int&, std::string&) { return notImplemented(); }
int IStreamControl::getConfig(StreamControlConfig, void*, int) { return notImplemented(); }
int IStreamControl::resetLink() { return notImplemented(); }
int IStreamControl::postError() { return notImplemented(); }

IConsumer::~IConsumer() = default;
// The text is not cleared: a string reused from an earlier call still holds its old content after
// the -1.
int IConsumer::getTraceInfo(std::string&) { return -1; }
int IConsumer::enableMedia(unsigned int) { return -1; }
int IConsumer::disableMedia(unsigned int, std::string&) { return -1; }
int IConsumer::setEvent(int, Json::Value&) { return -1; }
int IConsumer::setOption(int, const void*, unsigned int) { return -1; }

IStreamSrc::~IStreamSrc() = default;
// Statistics and debugging are optional for a source, so these two do nothing and report nothing.
void IStreamSrc::DoFrameStatistics(bool) {}
void IStreamSrc::Debug(StreamSrcDebugType, void*, unsigned int) {}
int IStreamSrc::getSdpInfo(std::string&) { return -1; }
int IStreamSrc::stopStream() { return -1; }
int IStreamSrc::getTraceInfo(std::string&) { return -1; }
int IStreamSrc::setStreamErr(unsigned int, void*) { return -1; }
// The frame goes back unchanged, with -1 as the only sign that nothing was cleaned.
int IStreamSrc::cleanData(Corsa::CMediaFrame&) { return -1; }

// The live and the VOD stream interface get only their name and destructors here; no method of
// theirs has a fallback in this place.
const char* IHttpLiveStream::IFactory::iid() { return "Flumen::HttpLiveStream"; }
IHttpLiveStream::IFactory::~IFactory() = default;
IHttpLiveStream::~IHttpLiveStream() = default;

const char* IHttpVodStream::IFactory::iid() { return "Flumen::HttpVodStream"; }
IHttpVodStream::IFactory::~IFactory() = default;
IHttpVodStream::~IHttpVodStream() = default;

// initFlumenHttpOxSvrComponent registers the server's factory under this name.
const char* IHttpOxSvr::IFactory::iid() { return "Flumen::HttpOxSvr"; }
IHttpOxSvr::IFactory::~IFactory() = default;
IHttpOxSvr::~IHttpOxSvr() = default;
bool IHttpOxSvr::startSvr(unsigned short) { return reserved(); }
bool IHttpOxSvr::stopSvr(bool) { return reserved(); }
bool IHttpOxSvr::setConfig(httpOxServerConfig, void*, int) { return reserved(); }
bool IHttpOxSvr::getConfig(httpOxServerConfig, void*) { return reserved(); }
// The fallback leaves the socket, the first bytes and the option untouched, so the connection
// remains the caller's to deal with.
bool IHttpOxSvr::addNewConnect(Memory::TSharedPtr<Tessel::CSock>&, const char*, int, AddOxSessionOption*)
{
    return reserved();
}
bool IHttpOxSvr::startServer(httpOxServerType, unsigned short, Json::Value) { return reserved(); }
bool IHttpOxSvr::isHttpPrivateRequest(const char*, int) { return reserved(); }
bool IHttpOxSvr::stopSession(httpStopType, void*, int) { return reserved(); }
// Nothing is added to the JSON value in either statistics call; an empty value is no proof of an
// idle server unless the result is checked too.
int IHttpOxSvr::getStatisticInfo(Json::Value&) { return notImplemented(); }
int IHttpOxSvr::getStatisticInfoDetail(Json::Value&) { return notImplemented(); }

// Written with a dot, where the other names here use "::". The text has to stay like this, because
// lookups go by the exact name.
const char* IHttpOxWebSocketComponent::IFactory::iid() { return "Flumen.HttpOxWebSocketComponent"; }
IHttpOxWebSocketComponent::IFactory::~IFactory() = default;
IHttpOxWebSocketComponent::~IHttpOxWebSocketComponent() = default;

} // namespace Ostrel::Flumen
