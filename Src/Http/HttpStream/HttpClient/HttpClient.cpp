/*
 * Runs one HTTP request over a fresh TCP or TLS connection, driven by reactor callbacks.
 * sendRequest starts the connect and waits for the socket to become writable; handle_output then
 * sends the stored request and switches to waiting for input. handle_input gathers bytes in a
 * fixed buffer until process can cut out a complete reply. Replies and failures leave through
 * report, which runs the caller's procedure under the same recursive mutex that close uses to drop
 * it. The object deletes itself in handle_close, so it must live on the heap and must not be used
 * after that.
 */
#include "Http/HttpStream/HttpClient/HttpClient.h"

#include "Corsa/Separator/HttpBodyLength.h"
#include "FlumenLog.h"
#include "Fundus/Mutex.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Rtsp/RtspDefs.h"
#include "Tessel/SockAddr.h"
#include "Tessel/SslAsyncStream.h"
#include "Util/LogRedact.h"
#include "Util/SockConverterLookup.h"

#include <array>
#include <cctype>
#include <cstring>

namespace Ostrel::Flumen {

namespace {

// Given to RegisterSock for both waits: the connect (write interest) and the reply (read
// interest). Expiry arrives as handle_output_timeout or handle_input_timeout.
constexpr long ioTimeoutUs = 10'000'000;
// The TLS send bound: ten seconds.
constexpr long tlsSendTimeoutUs = 10'000'000;
// Posted to itself when the request fails before a socket event can.
constexpr unsigned int failLaterMessage = 0x4801;

// Redaction settings shared by the log lines that show requests, replies and paths: at most 2048
// characters, line breaks kept.
LogRedactOptions oneLine() { return LogRedactOptions{.maxLength = 2048, .keepLineBreaks = true}; }

// The host text of url after scheme, without port and path.
std::string hostText(const std::string& url, const std::string& scheme)
{
    const size_t at = url.find(scheme);
    if (at == std::string::npos)
        return {};
    const size_t start = at + scheme.size();
    const size_t end = url.find_first_of(":/", start);
    return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Tells whether host is unfit as a certificate host name: an address or nothing at all. Text of
// digits and dots alone counts as IPv4.
bool isIpLiteral(const std::string& host)
{
    if (host.empty() || host[0] == '[' || host.find(':') != std::string::npos)
        return true;
    for (char c : host) {
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.'))
            return false;
    }
    return true;
}

// Hexadecimal digits at p (none: -1); *end after them.
// readHex's answers besides a value.
constexpr int64_t hexMissing = -1;
constexpr int64_t hexTooLarge = -2; // larger than the client's buffer

// Reads the size at the start of a chunk. The text must end in a character that is no hexadecimal
// digit, such as the NUL of c_str(). *end is written only when the value is not too large.
int64_t readHex(const char* p, const char** end)
{
    int64_t value = 0;
    const char* q = p;
    while (std::isxdigit(static_cast<unsigned char>(*q))) {
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(*q)) ? *q - '0' : (std::tolower(*q) - 'a' + 10));
        // Checked after each digit, so a long run of digits can't overflow value. "2000" (8192)
        // passes, "2001" (8193) is refused.
        if (value > static_cast<int64_t>(CHttpClient::bufferSize))
            return hexTooLarge;
        ++q;
    }
    *end = q;
    return q == p ? hexMissing : value;
}

} // namespace

// State shared by the calling thread and the reactor callbacks. The mutex covers proc and the
// teardown in close; the other fields are set up before the socket is registered.
struct CHttpClient::Internal {
    // Null until a connect has started, so isOwnSocket turns away events before that. Kept as the
    // base type and cast to CSockStream for use.
    Memory::TSharedPtr<Tessel::CSock> sock;
    int sockType = 0;
    // Also marks the client as used: once it is set, sendRequest refuses another call.
    std::string request;
    ResponseProc proc;
    // Recursive because the procedure runs with it held and may call close, which locks it again.
    Fundus::CRecursiveMutex mutex;
    std::array<char, bufferSize> buffer{};
    // Bytes held at the front of buffer, not yet taken by a reply.
    uint32_t count = 0;
    std::string tlsOption;
    // Failure code waiting for handle_message; 0 means none.
    int pendingFailure = 0;
};

CHttpClient::CHttpClient() : m_internal(std::make_unique<Internal>()) {}

CHttpClient::~CHttpClient() { FLUMEN_LOG(logError, "[%p], destroy CHttpClient\n", this); }

// Stores the TLS server name. Call it before sendRequest, which reads the name while it sets up
// the stream; an empty value has the same effect as never setting one.
int CHttpClient::SetOption(int option, const char* value)
{
    if (!value) {
        FLUMEN_LOG(logError, "[%p], args invalid, value:%p \n", this, static_cast<const void*>(value));
        return -1;
    }
    if (option != HttpClientOption::tlsHostName) {
        FLUMEN_LOG(logError, "[%p], invalid config:%d\n", this, option);
        return -1;
    }
    m_internal->tlsOption = value;
    return 0;
}

// Checks the arguments, starts the connect and registers the socket. A return of -1 means the
// procedure won't be called for this attempt; after 0 the outcome comes through the procedure.
int CHttpClient::sendRequest(const std::string& request, const std::string& url, int sockType,
                             const ResponseProc& proc, const char* pemPath)
{
    Internal& in = *m_internal;
    // Folded into one value here, so the later checks need to know only tcp and tls.
    if (sockType == HttpClientSock::tlsAlias)
        sockType = HttpClientSock::tls;
    const std::string scheme = sockType == HttpClientSock::tls ? "https://" : "http://";
    std::string target = url;
    // The host reader wants a path after the host.
    const size_t hostAt = target.find(scheme);
    if (hostAt != std::string::npos && target.find('/', hostAt + scheme.size()) == std::string::npos)
        target += '/';
    std::string host;
    std::string rest;
    uint16_t port = 80;
    if (parseHostInfo(target, scheme, host, port, rest) < 0)
        host.clear();
    // A request already stored means a second call on the same client, which is refused because
    // buffer, procedure and socket serve a single exchange.
    if (port == 0 || host.empty() || !in.request.empty() || request.empty()) {
        FLUMEN_LOG(logError, "[%p], connect info invalid \n", this);
        return -1;
    }
    Tessel::CSockAddrStorage address(host.c_str(), port);
    switch (sockType) {
    case HttpClientSock::tcp: {
        auto stream = std::make_shared<Tessel::CSockStream>();
        if (stream->Connect(address) < 0) {
            FLUMEN_LOG(logError, "[%p], connect failed \n", this);
            return -1;
        }
        in.sock = stream;
        break;
    }
    case HttpClientSock::tls: {
        auto stream = std::make_shared<Tessel::CSslAsyncStream>();
        if (pemPath && stream->SetPemPath(pemPath) < 0) {
            // Without the trust file the server cannot be verified: the
            // request fails instead of trusting whatever answers.
            FLUMEN_LOG(logError, "[%p], SetPemPath failed \n", this);
            FLUMEN_LOG(logDebug, "[%p], pempath: %s \n", this, redactForLog(pemPath, oneLine()).c_str());
            in.request = request;
            in.proc = proc;
            // Set before Notify, since handle_message ignores the message while this is 0. The
            // return value is 0 because the failure is reported through the procedure, and a -1
            // would announce it twice.
            in.pendingFailure = HttpClientCode::connectFailed;
            Notify(GetID(), failLaterMessage, 0);
            return 0;
        }
        // The certificate must name the server asked for.
        std::string name = in.tlsOption;
        if (name.empty()) {
            const std::string urlHost = hostText(url, scheme);
            if (!isIpLiteral(urlHost))
                name = urlHost;
        }
        // The name has to be in place before Connect starts the handshake.
        if (!name.empty())
            stream->SetOption(Tessel::CSslAsyncStream::OPT_HOST_NAME, 0, name.c_str());
        if (stream->Connect(address) < 0) {
            FLUMEN_LOG(logError, "[%p], ssl connect failed \n", this);
            return -1;
        }
        in.sock = stream;
        break;
    }
    case HttpClientSock::quic:
        // No QUIC socket converter ships with this platform.
        if (!isSockConverterRegistered(quicSockConverterName)) {
            FLUMEN_LOG(logError, "[%p], Component::getComponentInstance<Corsa::IQuicSockConvert> failed. \n", this);
            return -1;
        }
        FLUMEN_LOG(logError, "[%p], quic httpPrivate connect failed. \n", this);
        return -1;
    default:
        FLUMEN_LOG(logError, "[%p], invalid socktype:%d \n", this, sockType);
        return -1;
    }
    // Stored before RegisterSock, because handle_output may run on the reactor thread as soon as
    // the socket is registered and reads both.
    in.sockType = sockType;
    in.request = request;
    {
        Fundus::CGuard guard(in.mutex);
        in.proc = proc;
    }
    // Write interest is how the end of the connect is noticed: the socket turns writable when it
    // is decided, and handle_output then asks for the status.
    if (RegisterSock(in.sock, MASK_WRITE | MASK_EXCEPTION, ioTimeoutUs) < 0) {
        FLUMEN_LOG(logError, "[%p], connect failed \n", this);
        return -1;
    }
    FLUMEN_LOG(logInfo, "[%p], connect start, socktype:%d \n", this, sockType);
    return 0;
}

// Guards each socket callback, so an event for another handle, or one that comes before a socket
// is kept, changes nothing.
bool CHttpClient::isOwnSocket(int handle) const
{
    return m_internal->sock && m_internal->sock->GetHandle() == handle;
}

// Calls the procedure with the mutex held. A close from another thread therefore waits until a
// running procedure returns, and once close has emptied proc nothing more is reported.
void CHttpClient::report(int code, std::string& reply, CHttpMsgParser& parser)
{
    Internal& in = *m_internal;
    Fundus::CGuard guard(in.mutex);
    if (!in.proc)
        return;
    // A copy, so that a close from inside the procedure may empty it.
    ResponseProc proc = in.proc;
    proc(code, reply, parser);
}

// Failures carry an empty reply and an unused parser, so the procedure must look at the code
// before it reads either.
void CHttpClient::reportFailure(int code)
{
    std::string empty;
    CHttpMsgParser parser;
    report(code, empty, parser);
}

// Delivers a failure that sendRequest found before there was a socket. Clearing the code first
// keeps a repeated message from reporting it again.
int CHttpClient::handle_message(long, unsigned int msg, long)
{
    if (msg == failLaterMessage && m_internal->pendingFailure != 0) {
        const int code = m_internal->pendingFailure;
        m_internal->pendingFailure = 0;
        reportFailure(code);
    }
    return 0;
}

// Runs when the socket is writable. While the connect is pending it returns with the write
// interest untouched; once connected it sends the whole request and turns to reading.
int CHttpClient::handle_output(int handle)
{
    Internal& in = *m_internal;
    if (!isOwnSocket(handle))
        return 0;
    auto* stream = static_cast<Tessel::CSockStream*>(in.sock.get());
    const int status = stream->GetConnectStatus();
    if (in.sockType == HttpClientSock::tcp) {
        if (status == Tessel::CSockStream::connectPending) {
            FLUMEN_LOG(logInfo, "[%p], socket is connecting \n", this);
            return 0;
        }
        if (status == Tessel::CSockStream::connectFailed) {
            FLUMEN_LOG(logError, "[%p], sock connect failed \n", this);
            reportFailure(HttpClientCode::connectFailed);
            return 0;
        }
    } else {
        // The TLS stream has status values of its own, covering the handshake as well as the TCP
        // connect, so the two socket types are tested separately.
        if (status == Tessel::CSslAsyncStream::tlsConnectPending) {
            FLUMEN_LOG(logWarn, "[%p], ssl socket is connecting...!\n", this);
            return 0;
        }
        if (status == Tessel::CSslAsyncStream::tlsConnectFailed) {
            FLUMEN_LOG(logError, "[%p], ssl connect failed \n", this);
            reportFailure(HttpClientCode::connectFailed);
            return 0;
        }
    }
    FLUMEN_LOG(logInfo, "[%p], sendHttpRequest, fd:%d \n", this, handle);
    if (sendHttpRequest(in.request) < 0) {
        reportFailure(HttpClientCode::sendFailed);
        return 0;
    }
    // The reply gets a fresh ten seconds from here. Write interest must go, because a connected
    // socket stays writable and each further handle_output would send the request again.
    RegisterSock(in.sock, MASK_READ, ioTimeoutUs);
    RemoveSock(in.sock, MASK_WRITE);
    return 0;
}

// Succeeds only when the whole text was taken. TCP makes a single Send call, while TLS uses Send_n
// with its own time bound.
int CHttpClient::sendHttpRequest(const std::string& text)
{
    Internal& in = *m_internal;
    if (text.empty() || !in.sock) {
        FLUMEN_LOG(logError, "[%p], args invalid, request:%s, sock:%p \n", this,
                   redactForLog(text, oneLine()).c_str(), static_cast<void*>(in.sock.get()));
        return -1;
    }
    auto* stream = static_cast<Tessel::CSockStream*>(in.sock.get());
    int sent = -1;
    if (in.sockType == HttpClientSock::tcp) {
        // The request is small; the first write of a fresh socket takes it.
        sent = stream->Send(text.data(), text.size());
    } else if (in.sockType == HttpClientSock::tls) {
        sent = stream->Send_n(text.data(), text.size(), tlsSendTimeoutUs);
    } else {
        FLUMEN_LOG(logError, "[%p], invalid socktype: %d \n", this, in.sockType);
        return -1;
    }
    // A partial send counts as a failure, since no position is kept from which the rest could be
    // sent later.
    if (sent != static_cast<int>(text.size())) {
        FLUMEN_LOG(logError, "[%p], send ret:%d, request size:%u \n", this, sent, static_cast<unsigned>(text.size()));
        return -1;
    }
    return 0;
}

// Takes what one Recv gives, appends it to the buffer and tries to cut one reply. An incomplete
// reply stays buffered for the next event.
int CHttpClient::handle_input(int handle)
{
    Internal& in = *m_internal;
    if (!isOwnSocket(handle))
        return 0;
    std::string reply;
    CHttpMsgParser parser;
    // A full buffer leaves Recv no room, so a reply still unfinished at 8192 bytes ends here as
    // recvFailed.
    if (in.count >= bufferSize) {
        FLUMEN_LOG(logError, "[%p], args invalid, len:%u, size:%u \n", this, in.count,
                   static_cast<unsigned>(bufferSize));
        reportFailure(HttpClientCode::recvFailed);
        return -1;
    }
    if (in.sockType != HttpClientSock::tcp && in.sockType != HttpClientSock::tls) {
        FLUMEN_LOG(logError, "[%p], invalid socktype: %d \n", this, in.sockType);
        reportFailure(HttpClientCode::recvFailed);
        return -1;
    }
    auto* stream = static_cast<Tessel::CSockStream*>(in.sock.get());
    // Appends behind the bytes already held, and the size passed is only the free remainder.
    const int n = stream->Recv(in.buffer.data() + in.count, bufferSize - in.count);
    if (n < 0) {
        FLUMEN_LOG(logError, "[%p], Recv failed \n", this);
        reportFailure(HttpClientCode::recvFailed);
        return -1;
    }
    if (n == 0)
        return 0;
    in.count += static_cast<uint32_t>(n);
    const int used = process(in.buffer.data(), in.count, reply, parser);
    // The upper check protects the unsigned subtraction below, which would wrap if more were taken
    // than is held.
    if (used < 0 || static_cast<uint32_t>(used) > in.count) {
        FLUMEN_LOG(logError, "[%p], process data failed, processret:%d, len:%d \n", this, used,
                   static_cast<int>(in.count));
        reportFailure(HttpClientCode::recvFailed);
        return -1;
    }
    // process leaves reply empty while it waits for more bytes, so nothing is reported until a
    // reply is complete.
    if (!reply.empty())
        report(HttpClientCode::reply, reply, parser);
    // With 300 bytes held and 250 taken, the last 50 move to the front and count becomes 50. The
    // ranges may overlap, hence memmove. The reported reply is a copy and isn't touched by this.
    if (used > 0) {
        std::memmove(in.buffer.data(), in.buffer.data() + used, in.count - static_cast<uint32_t>(used));
        in.count -= static_cast<uint32_t>(used);
        if (in.count > 0)
            FLUMEN_LOG(logError, "[%p], left datelen:%u, processret:%d \n", this, in.count, used);
    }
    return 0;
}

// Works from the start of data on each call and keeps nothing between calls, so the caller must
// pass all bytes held so far, not just the new ones.
int CHttpClient::process(const char* data, uint32_t length, std::string& reply, CHttpMsgParser& parser)
{
    const std::string text(data, length);
    const size_t blank = text.find("\r\n\r\n");
    if (blank == std::string::npos)
        return 0;
    // Includes the blank line, so it is also the offset of the first body byte.
    const size_t headEnd = blank + 4;
    Corsa::HttpLengthRules rules;
    rules.side = Corsa::HttpMessageSide::response;
    const Corsa::HttpBodyLength framing =
        Corsa::readHttpBodyLength(reinterpret_cast<const uint8_t*>(data), static_cast<uint32_t>(headEnd), rules);
    if (framing.framing == Corsa::HttpBodyFraming::refused) {
        FLUMEN_LOG(logError, "[%p], reply framing refused: %s\n", this, Corsa::httpFramingFaultName(framing.fault));
        return -1;
    }
    if (framing.framing == Corsa::HttpBodyFraming::chunked)
        return processChunked(data, length, headEnd, reply, parser);
    // A reply read to the close is taken as its head, as it always was.
    const uint64_t bodyLength = framing.framing == Corsa::HttpBodyFraming::length ? framing.length : 0;
    // A reply that can never fit the buffer is refused now, not when it is full.
    if (headEnd + bodyLength > bufferSize)
        return -1;
    // A 100-byte head with a length of 50 needs 150 bytes: at 120 the answer is 0, at 150 the
    // reply is cut and 150 returned.
    if (headEnd + bodyLength > length)
        return 0;
    reply = text.substr(0, headEnd + static_cast<size_t>(bodyLength));
    parser.parse(reply);
    FLUMEN_LOG(logInfo, "[%p], recv: %s \n", this, redactForLog(reply, oneLine()).c_str());
    return static_cast<int>(reply.size());
}

// Walks the chunks from headEnd and joins their data behind the head. A chunk that is cut short
// returns 0, and the next call walks again from the first chunk. Chunk extensions and trailer
// fields are refused, because CR LF must follow the size directly and a blank line the last one.
int CHttpClient::processChunked(const char* data, uint32_t length, size_t headEnd, std::string& reply,
                                CHttpMsgParser& parser)
{
    const std::string text(data, length);
    std::string merged = Corsa::httpHeadWithoutCodings(reinterpret_cast<const uint8_t*>(data),
                                                       static_cast<uint32_t>(headEnd));
    size_t at = headEnd;
    uint64_t bodyLength = 0;
    for (;;) {
        if (at >= text.size())
            return 0;
        // c_str() ends in a NUL, which stops readHex when the received bytes end in the middle of
        // a size.
        const char* start = text.c_str() + at;
        const char* sizeEnd = nullptr;
        const int64_t size = readHex(start, &sizeEnd);
        if (size == hexTooLarge) {
            FLUMEN_LOG(logError, "[%p], invalid trunksize:%d, trunksizeend:%p \n", this, -1,
                       static_cast<const void*>(sizeEnd));
            return -1;
        }
        const size_t sizeAt = static_cast<size_t>(sizeEnd - text.c_str());
        // The last chunk is "0" and then CR LF CR LF, so four bytes must be present after the
        // digit before it can be judged.
        if (size == 0) {
            if (sizeAt + 4 > text.size())
                return 0;
            if (text.compare(sizeAt, 4, "\r\n\r\n") != 0) {
                FLUMEN_LOG(logError, "[%p], trunkend invalid, trunkend:%s \n", this,
                           redactForLog(text.substr(sizeAt, 16), oneLine()).c_str());
                return -1;
            }
            at = sizeAt + 4;
            break;
        }
        // Missing digits are refused at once. A valid size whose CR LF hasn't fully arrived waits
        // for more bytes instead.
        if (size < 0 || sizeAt + 2 > text.size() || text.compare(sizeAt, 2, "\r\n") != 0) {
            if (size > 0 && sizeAt + 2 > text.size())
                return 0;
            FLUMEN_LOG(logError, "[%p], trunkend invalid, trunksizeend:%s, dataend:%s \n", this,
                       redactForLog(text.substr(sizeAt, 16), oneLine()).c_str(), "");
            return -1;
        }
        const size_t dataAt = sizeAt + 2;
        const size_t dataEnd = dataAt + static_cast<size_t>(size);
        // The two extra bytes are the CR LF that closes the chunk's data.
        if (dataEnd + 2 > text.size())
            return 0;
        if (text.compare(dataEnd, 2, "\r\n") != 0) {
            FLUMEN_LOG(logError, "[%p], trunkend invalid, trunksizeend:%s, dataend:%s \n", this, "",
                       redactForLog(text.substr(dataEnd, 16), oneLine()).c_str());
            return -1;
        }
        merged.append(text, dataAt, static_cast<size_t>(size));
        bodyLength += static_cast<uint64_t>(size);
        // For "5", CR LF, "hello", CR LF the position moves on by 10: one digit, two, five and two
        // bytes.
        at = dataEnd + 2;
    }
    const size_t headBlank = merged.find("\r\n\r\n");
    if (headBlank == std::string::npos) {
        FLUMEN_LOG(logError, "[%p], find body start failed, mergeresponse:%s \n", this,
                   redactForLog(merged, oneLine()).c_str());
        return -1;
    }
    // Two bytes past headBlank lies behind the last header's CR LF and before the empty line, so
    // the new field becomes the last header.
    merged.insert(headBlank + 2, "Content-Length: " + std::to_string(bodyLength) + "\r\n");
    parser.parse(merged);
    reply = merged;
    FLUMEN_LOG(logInfo, "[%p], mergeresponse: %s \n", this, redactForLog(merged, oneLine()).c_str());
    // Counts the raw bytes used, not the size of merged: handle_input removes this many from its
    // buffer.
    return static_cast<int>(at);
}

// Write interest is held only until the request is sent, so its expiry means the connect didn't
// finish in time.
int CHttpClient::handle_output_timeout(int handle)
{
    if (!isOwnSocket(handle))
        return 0;
    FLUMEN_LOG(logWarn, "[%p], socket connect timeout, fd:%d \n", this, handle);
    reportFailure(HttpClientCode::connectFailed);
    return 0;
}

// Reports connectFailed whatever stage the request has reached.
int CHttpClient::handle_exception(int handle)
{
    if (!isOwnSocket(handle))
        return 0;
    FLUMEN_LOG(logWarn, "[%p], socket exception, fd:%d \n", this, handle);
    reportFailure(HttpClientCode::connectFailed);
    return 0;
}

// Reports only; the socket and the client stay until the owner calls close.
int CHttpClient::handle_input_timeout(int handle)
{
    if (!isOwnSocket(handle))
        return 0;
    FLUMEN_LOG(logWarn, "[%p], read timeout, handle:%d \n", this, handle);
    reportFailure(HttpClientCode::recvTimeout);
    return 0;
}

// Detaches the socket and drops the procedure under the mutex, so that no report starts
// afterwards.
void CHttpClient::close()
{
    Internal& in = *m_internal;
    {
        Fundus::CGuard guard(in.mutex);
        if (in.sock && in.sock->IsValid())
            RemoveSock(in.sock);
        in.proc = ResponseProc();
    }
    // Called after the guard's scope, because handle_close deletes this object and the mutex with
    // it.
    Tessel::CNetHandler::Close();
}

// The last use of the object: m_internal, its buffer and its hold on the socket go with it.
int CHttpClient::handle_close(Tessel::CNetHandler*)
{
    delete this;
    return 0;
}

} // namespace Ostrel::Flumen
