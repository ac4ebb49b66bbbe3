// The JSON settings of the two RTSP sources, applied in a fixed order; the
// driver takes them at its next start.
#include "Rtsp/Client/RtspStreamSource.h"

#include "FlumenLog.h"
#include "Rtsp/Client/RtspClient.h"

#include <cstdint>

namespace Ostrel::Flumen {

namespace {

// Turns a JSON object of options into stored settings and driver calls for the live and the file
// source. An absent key reads as a null value, so the type test for it fails and the setting is
// passed over. Both setOptions methods store their own fields under m_mutex, copy what the driver
// needs into locals and call the driver after releasing the lock. A call is not all or nothing:
// when a missing driver makes it return false through noClient, the fields stored before that
// point stay changed.
bool isTrue(const Json::Value& value) { return value.isBool() && value.asBool(); }

// Returns a reference into options, or to one shared null value when the key is absent or options
// is not an object. The reference into options must not outlive options.
const Json::Value& member(const Json::Value& options, const char* key)
{
    static const Json::Value none;
    return options.isObject() && options.isMember(key) ? options[key] : none;
}

// Returns false in every case, so that a caller can log and leave in one statement.
bool noClient(void* self)
{
    FLUMEN_LOG(logError, "[%p], no rtsp client\n", self);
    return false;
}

} // namespace

bool CRtspRealStream::setOptions(const Json::Value& options)
{
    void* self = static_cast<void*>(this);
    CRtspClient* driver = m_rtsp_client;
    const Json::Value& agent = member(options, "UserAgent");
    const Json::Value& auth = member(options, "UserAuth");
    // The source's own settings first, under its lock; the driver is called
    // afterwards, without it.
    bool refused = false;
    bool haveWindow = false;
    DisorderWindow window{};
    int srtpMode;
    // Starts as TCP on each call and is given to the driver near the end, so a call without
    // SetSocketType puts the driver back on TCP.
    int sockType = Tessel::CSock::SOCK_TYPE_TCP;
    {
        Fundus::CGuard guard(m_mutex);
        if (member(options, "TransType").isString())
            m_transport = member(options, "TransType").asString();
        // This flag and the next are rewritten by each call: leaving the key out resets them to
        // false. The transport and the extended URL keep their earlier value instead.
        m_multicast = isTrue(member(options, "Multicast"));
        m_private_packet = isTrue(member(options, "OXPacket"));
        if (member(options, "ExtendedUrl").isString())
            m_extended_url = member(options, "ExtendedUrl").asString();
        // Multicast with "RtpOverUdp" is stored as "MultiCast", while multicast with "RtpOverRtsp"
        // is refused. The transport may come from an earlier call, so sending only Multicast can
        // be refused too.
        if (m_multicast && m_transport == "RtpOverRtsp")
            refused = true;
        else if (m_multicast && m_transport == "RtpOverUdp")
            m_transport = "MultiCast";
        // A refused combination skips the buffer, window, socket and key exchange settings. The
        // false result is returned further down, once the lock is released.
        if (!refused) {
            takeRecvBufSize(member(options, "SockRecvBufSize"),
                            "[%p], Maybe the udp sock buf(%d) is too low, please confirm !!!\n",
                            "[%p], Maybe the tcp sock buf(%d) too low, please confirm !\n");
            haveWindow = readDisorderWindow(member(options, "DisorderWindow"));
            // Copied while the lock is held, because giveDisorderWindow is called without it.
            window = m_disorder_window;
            const Json::Value& socket = member(options, "SetSocketType");
            if (socket.isString()) {
                if (socket.asString() == "SSLSocket")
                    sockType = Tessel::CSock::SOCK_TYPE_SSL_ASYNC;
                else if (socket.asString() == "OxtsSocket")
                    sockType = Tessel::CSock::SOCK_TYPE_UDT;
            }
            const Json::Value& keyExchange = member(options, "SetSrtpKeyExchangeType");
            // All the conditions must hold in the same call: a driver, "SSLSocket" chosen just
            // above, and a datagram transport. The multicast rewrite has been done by now, which
            // is why "MultiCast" is tested here as well.
            if (driver && sockType == Tessel::CSock::SOCK_TYPE_SSL_ASYNC &&
                (m_transport == "RtpOverUdp" || m_transport == "MultiCast") && keyExchange.isString() &&
                keyExchange.asString() == "ServerMikeyMode")
                m_srtp_mode = 0;
        }
        srtpMode = m_srtp_mode;
    }
    if (agent.isString() && driver)
        driver->setUserAgent(agent.asString());
    if (auth.isString() && driver)
        driver->setUserAuth(auth.asString());
    if (refused) {
        FLUMEN_LOG(logError, "[%p], tcp transtype do not support multicast! \n", self);
        return false;
    }
    if (haveWindow && !giveDisorderWindow(window))
        return noClient(self);
    uint32_t strategy = 0;
    // A key that is absent or cannot be read as unsigned leaves the driver's strategy alone, and
    // then no driver is needed for this step.
    if (readUnsignedOption(member(options, "setBufferStrategy"), strategy)) {
        if (!driver)
            return noClient(self);
        const int value = static_cast<int>(strategy);
        driver->setOptions(CRtspClient::optionVrqStrategy, &value);
    }
    const Json::Value& packetType = member(options, "SetClientPacketType");
    if (packetType.isIntegral()) {
        if (!driver)
            return noClient(self);
        const int value = packetType.asInt();
        driver->setOptions(CRtspClient::optionPacketType, &value);
        FLUMEN_LOG(logDebug, "[%p], setconfig packetType %d \n", self, value);
    }
    // Up to here a driver was needed only for keys that were present. From here on it is required,
    // so even an empty options object returns false without one.
    if (!driver)
        return noClient(self);
    driver->setSockType(sockType);
    FLUMEN_LOG(logDebug, "[%p], setconfig socktype %d, srtpmode:%d \n", self, sockType, srtpMode);
    const Json::Value& realTime = member(options, "SetRealTimeRecv");
    if (realTime.isBool()) {
        driver->setRealTimeRecv(realTime.asBool());
        FLUMEN_LOG(logDebug, "[%p], setconfig realTimeRecv %d \n", self, realTime.asBool() ? 1 : 0);
    }
    return true;
}

bool CRtspFileStream::setOptions(const Json::Value& options)
{
    void* self = static_cast<void*>(this);
    CRtspClient* driver = m_rtsp_client;
    bool haveWindow = false;
    DisorderWindow window{};
    {
        Fundus::CGuard guard(m_mutex);
        takeRecvBufSize(member(options, "SockRecvBufSize"), "[%p], Maybe the tcp sock buf(%d) too low for vod !\n",
                        "[%p], Maybe the udp sock buf(%d) too low for vod !\n");
        haveWindow = readDisorderWindow(member(options, "DisorderWindow"));
        window = m_disorder_window;
        const Json::Value& sourceType = member(options, "SrcType");
        if (sourceType.isString() && sourceType.asString() == "raw")
            m_url += "&srctype=raw";
        if (member(options, "ExtendedUrl").isString())
            m_extended_url = member(options, "ExtendedUrl").asString();
    }
    const Json::Value& socket = member(options, "SetSocketType");
    // Unlike the live source, this one touches the driver's socket type only when the key is
    // present, so an earlier choice survives a call without it.
    if (socket.isString()) {
        if (!driver)
            return noClient(self);
        // Any string other than "SSLSocket" selects 1, including names that the live source tells
        // apart.
        const int sockType = socket.asString() == "SSLSocket" ? 8 : 1;
        driver->setSockType(sockType);
        FLUMEN_LOG(logDebug, "[%p], setconfig socktype %d \n", self, sockType);
    }
    if (haveWindow && !giveDisorderWindow(window))
        return noClient(self);
    const Json::Value& extraError = member(options, "ExtraError");
    if (extraError.isBool()) {
        if (!driver)
            return noClient(self);
        // The setting can only be switched on here. A false value changes nothing in the driver,
        // yet still needs one to exist, as the check above comes first.
        if (extraError.asBool())
            driver->setExtraError(true);
    }
    const Json::Value& realTime = member(options, "SetRealTimeRecv");
    if (realTime.isBool()) {
        if (!driver)
            return noClient(self);
        driver->setRealTimeRecv(realTime.asBool());
        FLUMEN_LOG(logDebug, "[%p], setconfig realTimeRecv %d \n", self, realTime.asBool() ? 1 : 0);
    }
    // A false value counts like an absent key: neither reaches the driver, and neither fails when
    // there is none.
    if (isTrue(member(options, "SupportRawTransport"))) {
        if (!driver)
            return noClient(self);
        driver->setSupRawTrans(true);
        FLUMEN_LOG(logDebug, "[%p], setconfig SupportRawTransport %d \n", self, 1);
    }
    return true;
}

} // namespace Ostrel::Flumen
