/*
 * Builds the 503 refusal for a request that gets no session and writes it to the connection.
 * headComplete tells whether a whole head has been read, and send has reply make the text and then
 * writes it in one bounded step. No state is kept between calls.
 */
#include "Http/HttpOx/Server/HpvOverLimitReply.h"

#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Tessel/SockStream.h"

namespace Ostrel::Flumen::HttpOxOverLimit {

bool headComplete(std::string_view text) { return text.find("\r\n\r\n") != std::string_view::npos; }

std::string reply(const std::string& request)
{
    CHttpHelper answer;
    CHttpMsgParser parser;
    std::string cseq;
    const size_t end = request.find("\r\n\r\n");
    // A request that cannot be parsed or has no Cseq still gets the refusal, only without that
    // header.
    if (parser.parse(request.substr(0, end == std::string::npos ? request.size() : end + 4)) >= 0 &&
        parser.getField(HttpOxWire::hCseq, cseq) == 0 && !cseq.empty()) {
        answer.appendHead(HttpOxWire::hCseq, cseq);
    }
    answer.appendHead(HttpOxWire::hUserAgent, "Http Stream Server/1.0");
    answer.appendBody(HttpOxWire::offOverFlowMaxConnect);
    std::string text;
    answer.getResponse(httpStatusServiceUnavailable, text);
    return text;
}

bool send(Tessel::CSock* sock, const std::string& request)
{
    auto* stream = dynamic_cast<Tessel::CSockStream*>(sock);
    if (stream == nullptr) {
        return false;
    }
    const std::string text = reply(request);
    // A partial write counts as failure too.
    return stream->Send_n(text.data(), text.size(), sendTimeoutUs) == static_cast<int>(text.size());
}

} // namespace Ostrel::Flumen::HttpOxOverLimit
