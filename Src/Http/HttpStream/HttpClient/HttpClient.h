#pragma once

#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Tessel/NetHandler.h"

#include <memory>
#include <string>

namespace Ostrel::Flumen {

class CHttpMsgParser;

// Codes handed to a CHttpClient's response procedure.
namespace HttpClientCode {
inline constexpr int reply = 200;          // one complete reply arrived
inline constexpr int connectFailed = 1000; // connect failure or time-out, socket exception, TLS trust file unusable
inline constexpr int sendFailed = 1001;
inline constexpr int recvFailed = 1002;    // receive error, malformed or oversized reply
inline constexpr int recvTimeout = 1003;   // 10 s without data
} // namespace HttpClientCode

// Socket types of sendRequest.
namespace HttpClientSock {
inline constexpr int tcp = 1;
inline constexpr int tlsAlias = 3;
inline constexpr int tls = 8;
inline constexpr int quic = 9;
} // namespace HttpClientSock

// Options of CHttpClient::SetOption.
namespace HttpClientOption {
inline constexpr int tlsHostName = 0;  // the name the server's certificate must carry
} // namespace HttpClientOption

// Sends one HTTP request over a new connection on the reactor and hands the
// reply (at most 8192 bytes; a chunked one rewritten to Content-Length
// form) or a failure code to the response procedure, on the reactor
// thread. Make it with new, call sendRequest once, end it with close()
// after the first report; the reactor then deletes it.
class FLUMEN_INTERNAL CHttpClient : public Tessel::CNetHandler {
public:
    using ResponseProc = Fundus::TFunction3<void, int, std::string&, CHttpMsgParser&>;
    static constexpr size_t bufferSize = 8192;

    CHttpClient();

    // 0 when connecting has started, -1 otherwise. url gives host and port
    // (80 when it names none); pemPath (may be null) the TLS trust file.
    int sendRequest(const std::string& request, const std::string& url, int sockType, const ResponseProc& proc,
                    const char* pemPath);
    int SetOption(int option, const char* value);
    void close();

    // Cuts one reply from data: the bytes it takes, 0 when incomplete, -1
    // when it cannot be a reply. Exposed for tests of the framing.
    int process(const char* data, uint32_t length, std::string& reply, CHttpMsgParser& parser);

protected:
    ~CHttpClient() override;

    int handle_input(int handle) override;
    int handle_output(int handle) override;
    int handle_exception(int handle) override;
    int handle_input_timeout(int handle) override;
    int handle_output_timeout(int handle) override;
    int handle_close(Tessel::CNetHandler* handler) override;
    int handle_message(long fromId, unsigned int msg, long param) override;

private:
    struct Internal;

    int processChunked(const char* data, uint32_t length, size_t headEnd, std::string& reply, CHttpMsgParser& parser);
    int sendHttpRequest(const std::string& text);
    void report(int code, std::string& reply, CHttpMsgParser& parser);
    void reportFailure(int code);
    bool isOwnSocket(int handle) const;

    std::unique_ptr<Internal> m_internal;
};

} // namespace Ostrel::Flumen
