#include "Rtsp/HttpTunnelParser.h"

#include "Corsa/Separator/HttpBodyLength.h"
#include "FlumenLog.h"
#include "Util/LogRedact.h"
#include "Rtsp/RtspParser.h"

#include <cstring>

namespace Ostrel::Flumen {

namespace {
const std::string methodGet = "GET";
const std::string methodPost = "POST";
const std::string cookieKey = "x-sessioncookie: ";
} // namespace

CHttpParser::CHttpParser() : m_recvBuf{}, m_recvLen(0) {}

char* CHttpParser::getRecvBuffer(uint32_t* freeLength)
{
    if (!freeLength || m_recvLen >= bufferSize - 1) {
        FLUMEN_LOG(logError, "[%p], insufficient buffer\n", this);
        return nullptr;
    }
    *freeLength = bufferSize - 1 - m_recvLen;
    return m_recvBuf + m_recvLen;
}

void CHttpParser::addRecvLength(uint32_t n)
{
    m_recvLen = m_recvLen + n < bufferSize - 1 ? m_recvLen + n : bufferSize - 1;
    m_recvBuf[m_recvLen] = '\0';
}

char* CHttpParser::getData(uint32_t* length)
{
    if (length)
        *length = m_recvLen;
    return m_recvBuf;
}

int CHttpParser::parseRequest()
{
    if (m_recvLen >= bufferSize)
        m_recvLen = bufferSize - 1;
    m_recvBuf[m_recvLen] = '\0';
    const char* blank = std::strstr(m_recvBuf, "\r\n\r\n");
    if (!blank) {
        FLUMEN_LOG(logError, "[%p], http msg is not complete\n", this);
        return headIncomplete;
    }
    if (std::strncmp(m_recvBuf, methodGet.c_str(), methodGet.size()) == 0) {
        m_method = methodGet;
    } else if (std::strncmp(m_recvBuf, methodPost.c_str(), methodPost.size()) == 0) {
        m_method = methodPost;
    } else {
        FLUMEN_LOG(logError, "[%p], unexpected HTTP request (%s)\n", this, redactForLog(m_recvBuf).c_str());
        return notTunnelRequest;
    }
    // The POST's body is the endless request stream whatever its length
    // says, but a head a proxy would frame otherwise is not taken.
    const uint32_t headEnd = static_cast<uint32_t>(blank - m_recvBuf) + 4;
    const Corsa::HttpBodyLength framing =
        Corsa::readHttpBodyLength(reinterpret_cast<const uint8_t*>(m_recvBuf), headEnd, Corsa::HttpLengthRules{});
    if (framing.framing != Corsa::HttpBodyFraming::none && framing.framing != Corsa::HttpBodyFraming::length) {
        FLUMEN_LOG(logWarn, "[%p], tunnel request framing refused: %s\n", this,
                   framing.framing == Corsa::HttpBodyFraming::chunked ? "chunked"
                                                                      : Corsa::httpFramingFaultName(framing.fault));
        return badFraming;
    }
    const char* key = std::strstr(m_recvBuf, cookieKey.c_str());
    const char* eol = key ? std::strstr(key, "\r\n") : nullptr;
    if (!key || !eol) {
        FLUMEN_LOG(logWarn, "[%p], no %s err \n", this, cookieKey.c_str());
        return noSessionCookie;
    }
    m_sessionCookie.assign(key + cookieKey.size(), static_cast<size_t>(eol - key) - cookieKey.size());

    uint32_t headLen = static_cast<uint32_t>(blank - m_recvBuf) + 4;
    uint32_t rest = m_recvLen - headLen;
    std::memmove(m_recvBuf, m_recvBuf + headLen, rest);
    std::memset(m_recvBuf + rest, 0, bufferSize - rest);
    m_recvLen = rest;
    if (m_recvLen > 0)
        FLUMEN_LOG(logInfo, "[%p], Rtsp Request recved in first GET:%s, m_recvLen:%d \n", this,
                   redactForLog(m_recvBuf).c_str(), static_cast<int>(m_recvLen));
    return headRead;
}

void CHttpParser::makeTunnelReply(std::string& reply, const char* extraHeaders)
{
    reply += "HTTP/1.0 200 OK\r\n";
    if (extraHeaders)
        reply += extraHeaders;
    reply += "Server: Rtsp Server/3.0\r\nContent-Type: application/x-rtsp-tunnelled\r\n\r\n";
}

} // namespace Ostrel::Flumen
