#include "Rtsp/HttpTalkBack/HttpTalkBackParser.h"

#include "FlumenLog.h"

#include <algorithm>
#include <cctype>

namespace Ostrel::Flumen {

namespace {

constexpr char serverMark[] = "HOST: Talk Server/1.0";
constexpr char status200[] = "HTTP/1.1 200 OK";
constexpr char status401[] = "HTTP/1.1 401 Unauthorized";
constexpr char status403[] = "HTTP/1.1 403 Forbidden";
constexpr char challengeName[] = "WWW-Authenticate: ";
constexpr size_t challengeNameLength = sizeof challengeName - 1;
constexpr size_t maxChallengeLength = 511;

constexpr char answerCommon[] =
    "HOST: Talk Server/1.0\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\nContent-Type:Audio/PrivateFrame\r\n";

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

} // namespace

namespace TalkWire {

LogRedactOptions logOptions()
{
    LogRedactOptions options;
    options.maskInlineAuthorization = true;
    return options;
}

} // namespace TalkWire

bool CHttpTalkBackParser::parseResponse(const std::string& text, uint32_t* status,
                                        std::list<std::string>& challenges) const
{
    if (!has(text, serverMark))
        return false;
    uint32_t code = 0;
    if (has(text, status200)) {
        code = httpStatusOk;
    } else if (has(text, status401)) {
        code = httpStatusUnauthorized;
        bool anyHeader = false;
        size_t at = text.find(challengeName);
        while (at != std::string::npos) {
            anyHeader = true;
            const size_t valueStart = at + challengeNameLength;
            size_t lineEnd = text.find("\r\n", valueStart);
            if (lineEnd == std::string::npos)
                lineEnd = text.size();
            const size_t length = std::min(lineEnd - valueStart, maxChallengeLength);
            if (length > 0)
                challenges.push_back(text.substr(valueStart, length));
            at = text.find(challengeName, lineEnd);
        }
        if (!anyHeader) {
            FLUMEN_LOG(logWarn, "invalid WWW-Authenticate, rsp:%s \n", redactForLog(text, TalkWire::logOptions()).c_str());
            return false;
        }
    } else if (has(text, status403)) {
        code = httpStatusForbidden;
    } else {
        FLUMEN_LOG(logWarn, "invalid code, rsp:%s \n", redactForLog(text, TalkWire::logOptions()).c_str());
        return false;
    }
    if (status)
        *status = code;
    return true;
}

void CHttpTalkBackParser::getResponse(int status, std::string& out, const char* challengeLines) const
{
    switch (status) {
    case httpStatusOk:
        out = std::string("HTTP/1.1 200 OK\r\n") + answerCommon + "Timeout:60\r\n\r\n";
        return;
    case httpStatusForbidden:
        out = std::string("HTTP/1.1 403 Forbidden\r\n") + answerCommon + "\r\n";
        return;
    case httpStatusUnauthorized:
        if (challengeLines) {
            out = std::string("HTTP/1.1 401 Unauthorized\r\n") + answerCommon + challengeLines + "\r\n";
            return;
        }
        break;
    default:
        break;
    }
    FLUMEN_LOG(logError, "invalid code:%d, authinfo:%p \n", status, static_cast<const void*>(challengeLines));
}

bool CHttpTalkBackParser::checkMessage(const std::string& text, int& isRequest) const
{
    if (!has(text, TalkWire::headEnd))
        return false;
    if (has(text, TalkWire::requestMark)) {
        isRequest = 1;
        return true;
    }
    uint32_t status = 0;
    std::list<std::string> challenges;
    if (parseResponse(text, &status, challenges)) {
        isRequest = 0;
        return true;
    }
    return false;
}

} // namespace Ostrel::Flumen
