/*
 * Gives the fallback bodies of the IFlumen interface, for operations an implementation does not
 * supply itself. Each operation passes on the result of a shared helper: notImplemented() where
 * the return type is int, reserved() where it is bool. The parameters are unnamed and unread, so
 * output arguments such as the Json::Value and std::string references are left as the caller
 * passed them.
 */
#include "Flumen/IFlumen.h"

#include "ReservedOperation.h"

namespace Ostrel::Flumen {

// The name under which the start-up code registers the CFlumen factory; a lookup has to use the
// same text.
const char* IFlumen::IFactory::iid() { return "Flumen"; }
IFlumen::IFactory::~IFactory() = default;

IFlumen::~IFlumen() = default;

int IFlumen::StartSvr(int) { return notImplemented(); }
int IFlumen::AddUrlAlias(int, int, const char*, long) { return notImplemented(); }
int IFlumen::IsRtspRequest(const char*, int) { return notImplemented(); }
// The socket pointer comes by non-const reference but is not touched, so the caller still holds
// the socket afterwards.
int IFlumen::AddNewConnect(Memory::TSharedPtr<Tessel::CSock>&, const char*, int, Corsa::AddSessionOption*) { return notImplemented(); }
int IFlumen::AddNewConnect(int, const char*, int, Corsa::ReuseSessionOption*) { return notImplemented(); }
int IFlumen::AddNewConnect(int, const char*, int) { return notImplemented(); }
int IFlumen::GetStatisticInfo(cstream_socket_type, Json::Value&) { return notImplemented(); }
int IFlumen::GetStatisticInfo(Json::Value&) { return notImplemented(); }
bool IFlumen::getStreamUri(int, std::string&) { return reserved(); }
bool IFlumen::getStreamUriByFileName(const std::string&, std::string&) { return reserved(); }
bool IFlumen::setConfig(Corsa::rtsp_svr_config_t, void*) { return reserved(); }
int IFlumen::SetFrameStatParm(int, char**) { return notImplemented(); }
bool IFlumen::getConfig(Corsa::rtsp_svr_config_t, void*) { return reserved(); }
int IFlumen::StopSvr(bool) { return notImplemented(); }
// The two StartSSLSvr overloads report through different helpers, since this one returns bool and
// the next one int.
bool IFlumen::StartSSLSvr(const Json::Value&) { return reserved(); }
int IFlumen::StartSSLSvr(char*, int) { return notImplemented(); }
bool IFlumen::StopSSLSvr(bool) { return reserved(); }
bool IFlumen::StopSession(int, long, void*) { return reserved(); }
bool IFlumen::GetStaticInfo(Corsa::rtsp_static_config_t, void*, void*) { return reserved(); }
bool IFlumen::StopSvrEx(bool, bool) { return reserved(); }
bool IFlumen::StopSessionEx(int, void*, int) { return reserved(); }
bool IFlumen::StartOxtsSvr(int) { return reserved(); }
bool IFlumen::StopOxtsSvr(bool) { return reserved(); }
bool IFlumen::StartQuicSvr(int, const Json::Value&) { return reserved(); }
bool IFlumen::StopQuicSvr(bool) { return reserved(); }
bool IFlumen::UpdateSession(const Json::Value&, const Json::Value&) { return reserved(); }
int IFlumen::GetStatisticInfoDetail(cstream_socket_type, Json::Value&) { return notImplemented(); }

} // namespace Ostrel::Flumen
