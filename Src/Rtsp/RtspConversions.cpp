#include "Rtsp/RtspDefs.h"

#include "Corsa/TransportPolicy.h"
#include "Flumen/ISessionState.h"
#include "FlumenLog.h"
#include "Tessel/Sock.h"

namespace Ostrel::Flumen {

namespace {

struct IdText {
    int id;
    const char* text;
};

std::string nameOf(const IdText* table, size_t count, int id)
{
    for (size_t i = 0; i < count; ++i) {
        if (table[i].id == id)
            return table[i].text;
    }
    return "unknow";
}

template <size_t N>
std::string nameOf(const IdText (&table)[N], int id)
{
    return nameOf(table, N, id);
}

const IdText streamTypeNames[] = {
    {StreamSubtype::main, "main"},     {StreamSubtype::extra1, "extra1"}, {StreamSubtype::extra2, "extra2"}, {StreamSubtype::extra3, "extra3"},
    {StreamSubtype::talkback, "talkback"}, {StreamSubtype::extra4, "extra4"}, {StreamSubtype::extra5, "extra5"}, {StreamSubtype::extra6, "extra6"},
    {StreamSubtype::extra7, "extra7"},
};
const IdText transportNames[] = {
    {SessionReport::transportTcp, "tcp"},       {SessionReport::transportUdp, "udp"}, {SessionReport::transportUdt, "udt"},
    {SessionReport::transportMulticast, "multicast"}, {SessionReport::transportTls, "tls"}, {SessionReport::transportQuic, "quic"},
};
const IdText protocolNames[] = {
    {SessionReport::protocolRtsp, "Rtsp"},
    {SessionReport::protocolHttpPrivate, "Httpprivate"},
    {SessionReport::protocolRtspOverHttp, "RtspOverHttp"},
    {SessionReport::protocolRtspOverWebSocket, "RtspOverWebsocket"},
};
const IdText sessionKindNames[] = {
    {SessionReport::serviceLive, "monitor"}, {SessionReport::servicePlayback, "playback"}, {SessionReport::serviceTalk, "talk"},
};

} // namespace

int getVideoStreamType(int subtype, int& deviceType)
{
    if (subtype >= StreamSubtype::extra1 && subtype <= StreamSubtype::snapshot) {
        deviceType = subtype;
        return 0;
    }
    if (subtype == StreamSubtype::extra4) {
        deviceType = deviceStreamExtra4;
        return 0;
    }
    FLUMEN_LOG(logWarn, "unsupport streamsubtype: %d\n", subtype);
    return -1;
}

int getStreamType(int deviceType, int& subtype)
{
    if (deviceType >= StreamSubtype::extra1 && deviceType <= StreamSubtype::snapshot) {
        subtype = deviceType;
        return 0;
    }
    if (deviceType == deviceStreamExtra4) {
        subtype = StreamSubtype::extra4;
        return 0;
    }
    FLUMEN_LOG(logWarn, "unsupport videosubtype: %d\n", deviceType);
    return -1;
}

int getTransType(int socketType)
{
    switch (socketType) {
    case Tessel::CSock::SOCK_TYPE_SSL:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        return Corsa::transportClassStream;
    case Tessel::CSock::SOCK_TYPE_UDT:
    case Tessel::CSock::SOCK_TYPE_QUIC:
        return Corsa::transportClassUdtQuic;
    case Tessel::CSock::SOCK_TYPE_UDP:
        return Corsa::transportClassDatagram;
    default:
        FLUMEN_LOG(logError, "invalid socktype:%d \n", socketType);
        return Corsa::transportClassUdtQuic;
    }
}

int socktypetoProtocolType(int socketType, bool multicast)
{
    switch (socketType) {
    case Tessel::CSock::SOCK_TYPE_TCP:
        return SessionReport::transportTcp;
    case Tessel::CSock::SOCK_TYPE_UDP:
        return multicast ? SessionReport::transportMulticast : SessionReport::transportUdp;
    case Tessel::CSock::SOCK_TYPE_UDT:
        return SessionReport::transportUdt;
    case Tessel::CSock::SOCK_TYPE_SSL:
    case Tessel::CSock::SOCK_TYPE_SSL_ASYNC:
        return SessionReport::transportTls;
    case Tessel::CSock::SOCK_TYPE_QUIC:
        return SessionReport::transportQuic;
    default:
        FLUMEN_LOG(logError, "invalid socktype:%d \n", socketType);
        return -1;
    }
}

std::string getStreamTypeName(int subtype) { return nameOf(streamTypeNames, subtype); }
std::string getTransportName(int transportId) { return nameOf(transportNames, transportId); }
std::string getProtocolTypeName(int protocolId) { return nameOf(protocolNames, protocolId); }
std::string getSessionKindName(int kind) { return nameOf(sessionKindNames, kind); }

} // namespace Ostrel::Flumen
