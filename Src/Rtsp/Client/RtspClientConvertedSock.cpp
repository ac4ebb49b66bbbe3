// The control connection over UDT, QUIC or KWRT: the host's socket
// converter makes and connects the socket; from then on it is read,
// written and watched as a TCP stream.
#include "Rtsp/Client/RtspClientSessionImpl.h"

#include "Component/Component.h"
#include "FlumenLog.h"
#include "Rtsp/Client/RtspClientDefs.h"
#include "Rtsp/RtspDefs.h"
#include "Util/LogRedact.h"

#include <vector>

namespace Ostrel::Flumen {

namespace {

// Five seconds, in microseconds: how long the new socket is registered to wait for its connection.
constexpr long connectTimeoutUs = 5000000;

// Any type other than UDT and QUIC is treated as KWRT, here and in the selections further down.
const char* converterName(int socketType)
{
    return socketType == Tessel::CSock::SOCK_TYPE_UDT    ? "Corsa::IUdtSockConvert"
           : socketType == Tessel::CSock::SOCK_TYPE_QUIC ? "Corsa::IQuicSockConvert"
                                                         : "Corsa::IKwrtSockConvert";
}

const char* kindName(int socketType)
{
    return socketType == Tessel::CSock::SOCK_TYPE_UDT ? "oxts" : socketType == Tessel::CSock::SOCK_TYPE_QUIC ? "quic" : "kwrt";
}

} // namespace

// Works in two ways. A socket handed in is taken as already connected: it gets its transport
// channel and the first command goes out at once. Otherwise the converter makes a socket, the
// connect is started, and the socket is registered for the event that carries the session on.
// Returning 0 in the second case therefore means started, not connected.
int CRtspClientSessionImpl::init_converted(const std::string& url, int socketType,
                                           const Memory::TSharedPtr<Tessel::CSock>& sock, void* extra, bool flag)
{
    void* self = static_cast<void*>(this);
    // Leaves a trace, reports the failed session and yields -1, so an error path needs only a
    // single return and the failure is not reported twice.
    auto fail = [&](const char* trace, uint32_t cause) {
        appendTrace(trace);
        dealSessionStat(MSG_RTSP_FAIL, cause);
        return -1;
    };
    const bool handed = static_cast<bool>(sock);
    // The extra pointer is needed only when the connection is made here: QUIC reads its TLS
    // settings from it and KWRT its uri. These checks are what lets connect_converted use it
    // without testing for null.
    if (!handed && socketType == Tessel::CSock::SOCK_TYPE_QUIC && extra == nullptr) {
        FLUMEN_LOG(logError, "[%p], Viziza::vored_avidev_ida_vudazo is NULL\n", self);
        return fail("[Viziza::vored_avidev_ida_vudazo is NULL]", RtspClientError::general);
    }
    if (!handed && socketType == Tessel::CSock::SOCK_TYPE_KWRT && extra == nullptr) {
        FLUMEN_LOG(logError, "[%p], websocket uri is NULL\n", self);
        return fail("[websocket uri is NULL]", RtspClientError::general);
    }
    bool found = false;
    const Component::ClassID local = Component::ClassID::local;
    // The converter is fetched for a handed socket too, so a missing component fails the session
    // in both ways.
    if (socketType == Tessel::CSock::SOCK_TYPE_UDT) {
        m_udt_convert = Component::getComponentInstance<Corsa::IOxtsSockConvert>(local, Component::ServerInfo::none);
        found = !m_udt_convert.empty();
    } else if (socketType == Tessel::CSock::SOCK_TYPE_QUIC) {
        m_quic_convert = Component::getComponentInstance<Corsa::IQuicSockConvert>(local, Component::ServerInfo::none);
        found = !m_quic_convert.empty();
    } else {
        m_kwrt_convert = Component::getComponentInstance<Corsa::IKwrtSockConvert>(local, Component::ServerInfo::none);
        found = !m_kwrt_convert.empty();
    }
    if (!found) {
        FLUMEN_LOG(logError, "[%p], Component::getComponentInstance<%s> failed. \n", self, converterName(socketType));
        const std::string trace =
            std::string("[component::getComponentInstance<") + converterName(socketType) + "> failed]";
        return fail(trace.c_str(), RtspClientError::general);
    }

    if (handed) {
        // A handle of 0 is refused along with negative ones.
        if (sock->GetHandle() < 1) {
            FLUMEN_LOG(logError, "[%p], sock invalid \n", self);
            return fail("[sock invalid]", RtspClientError::general);
        }
        if (create_trans_channel(sock, flag) < 0) {
            FLUMEN_LOG(logError, "[%p], init create transport channel failed. \n", self);
            return fail("[init create transport channel failed]", RtspClientError::general);
        }
        SendFirstCmd();
        return 0;
    }

    Tessel::CSockAddrStorage address;
    // KWRT connects by its uri, so the url is not resolved for it and m_addr_type keeps its value.
    // 554 is the standard RTSP port.
    if (socketType != Tessel::CSock::SOCK_TYPE_KWRT) {
        if (m_rtsp_proto_Info.req_parser->getIPFromUrl(url.c_str(), static_cast<int>(url.size()), address, 554) < 0) {
            FLUMEN_LOG(logError, "[%p], getIPFromUrl failed. \n", self);
            return fail("[get ip from url failed]", RtspClientError::general);
        }
        m_addr_type = address.GetRealType();
    }
    Tessel::CSockStream* made = socketType == Tessel::CSock::SOCK_TYPE_UDT    ? m_udt_convert->createSocket()
                                : socketType == Tessel::CSock::SOCK_TYPE_QUIC ? m_quic_convert->createSocket()
                                                                              : m_kwrt_convert->createSocket();
    if (made == nullptr) {
        FLUMEN_LOG(logError, "[%p], malloc m_sock failed \n", self);
        return fail("[malloc m_sock failed]", RtspClientError::general);
    }
    // Takes ownership at once, so the socket is released on the failure path below as well.
    Memory::TSharedPtr<Tessel::CSock> own(made);
    if (connect_converted(socketType, *made, address, extra) < 0) {
        FLUMEN_LOG(logError, "[%p], %s Connect failed. \n", self, kindName(socketType));
        const std::string trace = std::string("[") + kindName(socketType) + " connect failed]";
        appendTrace(trace.c_str());
        reportDgsError(rtspCodeConnectDiag);
        // Set before the report, which passes this member on as the cause. This path does not use
        // fail because of the extra diagnosis step in between.
        m_error_code = RtspClientError::connectFailed;
        dealSessionStat(MSG_RTSP_FAIL, m_error_code);
        return -1;
    }
    getAddr(own);
    {
        // State, socket and registration change under one lock, so a handler that takes it does
        // not find a registered socket with m_sock still unset.
        Fundus::CGuard guard(m_conn_state_mutex);
        // A state of closed is not overwritten, so a close made while the connect was being
        // started is not lost.
        if (m_conn_state != rtspConnClosed)
            m_conn_state = rtspConnConnecting;
        m_sock = own;
        m_sock_type = own->GetType();
        // A connecting stream socket becomes writable when its connect has finished, hence the
        // wait for writing and not for reading.
        RegisterSock(m_sock, MASK_WRITE, connectTimeoutUs);
    }
    return 0;
}

// Casts extra according to the socket type, so the type must be the one init_converted checked it
// for. Only UDT uses the alternative paths, and the matching converter must already be fetched.
int CRtspClientSessionImpl::connect_converted(int socketType, Tessel::CSockStream& sock,
                                              const Tessel::CSockAddrStorage& address, void* extra)
{
    if (socketType == Tessel::CSock::SOCK_TYPE_QUIC)
        return m_quic_convert->connect(sock, address, *static_cast<const Tessel::zquic_client_ssl_config*>(extra));
    if (socketType == Tessel::CSock::SOCK_TYPE_KWRT)
        return m_kwrt_convert->connect(sock, static_cast<const char*>(extra));
    // Up to two alternative paths, copied under the list's lock.
    std::vector<MultiPath> copies;
    {
        // The lock covers only the copying, so applyMultiPath is not held up while the connect
        // runs.
        Fundus::CGuard guard(m_multipath_mutex);
        for (const MultiPath& path : m_multipath) {
            if (copies.size() == 2)
                break;
            copies.push_back(path);
        }
    }
    if (copies.empty())
        return m_udt_convert->connect(sock, address);
    // These entries borrow the name text and the socket pointer from the copies, so the copies
    // must live, unchanged, until connectMultipath returns.
    Corsa::IOxtsSockConvert::Path paths[2];
    for (size_t i = 0; i < copies.size(); ++i) {
        paths[i].name = copies[i].name.c_str();
        paths[i].address = copies[i].address;
        paths[i].sock = copies[i].sock.get();
        paths[i].value = copies[i].value;
    }
    return m_udt_convert->connectMultipath(sock, paths, static_cast<int>(copies.size()), address, false);
}

} // namespace Ostrel::Flumen
