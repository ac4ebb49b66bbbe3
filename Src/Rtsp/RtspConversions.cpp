#include "Rtsp/RtspDefs.h"

#include "FlumenLog.h"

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
    {0, "main"},     {1, "extra1"}, {2, "extra2"}, {3, "extra3"}, {5, "talkback"},
    {7, "extra4"},   {8, "extra5"}, {9, "extra6"}, {10, "extra7"},
};
const IdText transportNames[] = {
    {0, "tcp"}, {1, "udp"}, {2, "udt"}, {3, "multicast"}, {7, "tls"}, {8, "quic"},
};
const IdText protocolNames[] = {
    {2, "Rtsp"}, {5, "Httpprivate"}, {6, "RtspOverHttp"}, {7, "RtspOverWebsocket"},
};
const IdText sessionKindNames[] = {
    {1, "monitor"}, {2, "playback"}, {4, "talk"},
};

} // namespace

int getVideoStreamType(int subtype, int& deviceType)
{
    if (subtype >= 1 && subtype <= 4) {
        deviceType = subtype;
        return 0;
    }
    if (subtype == 7) {
        deviceType = 5;
        return 0;
    }
    FLUMEN_LOG(logWarn, "unsupport streamsubtype: %d\n", subtype);
    return -1;
}

int getStreamType(int deviceType, int& subtype)
{
    if (deviceType >= 1 && deviceType <= 4) {
        subtype = deviceType;
        return 0;
    }
    if (deviceType == 5) {
        subtype = 7;
        return 0;
    }
    FLUMEN_LOG(logWarn, "unsupport videosubtype: %d\n", deviceType);
    return -1;
}

int getTransType(int socketType)
{
    switch (socketType) {
    case 3:
    case 8:
        return 1;
    case 5:
    case 9:
        return 0;
    case 2:
        return 2;
    default:
        FLUMEN_LOG(logError, "invalid socktype:%d \n", socketType);
        return 0;
    }
}

int socktypetoProtocolType(int socketType, bool multicast)
{
    switch (socketType) {
    case 1:
        return 0;
    case 2:
        return multicast ? 3 : 1;
    case 5:
        return 2;
    case 3:
    case 8:
        return 7;
    case 9:
        return 8;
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
