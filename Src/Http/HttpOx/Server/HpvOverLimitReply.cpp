#include "Http/HttpOx/Server/HpvOverLimitReply.h"

#include "Http/HttpOx/Server/HpvWire.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"

namespace Ostrel::Flumen::HttpOxOverLimit {

bool headComplete(std::string_view text) { return text.find("\r\n\r\n") != std::string_view::npos; }

std::string reply(const std::string& request)
{
    CHttpHelper reply;
    CHttpMsgParser parser;
    std::string cseq;
    const size_t end = request.find("\r\n\r\n");
    if (parser.parse(request.substr(0, end == std::string::npos ? request.size() : end + 4)) >= 0 &&
        parser.getField(HttpOxWire::hCseq, cseq) == 0 && !cseq.empty()) {
        reply.appendHead(HttpOxWire::hCseq, cseq);
    }
    reply.appendHead(HttpOxWire::hUserAgent, "Http Stream Server/1.0");
    reply.appendBody(HttpOxWire::offOverFlowMaxConnect);
    std::string text;
    reply.getResponse(httpStatusServiceUnavailable, text);
    return text;
}

} // namespace Ostrel::Flumen::HttpOxOverLimit
