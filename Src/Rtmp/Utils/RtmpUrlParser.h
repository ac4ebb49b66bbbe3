#pragma once

#include "Flumen/Export.h"

#include <cstdint>
#include <string>

namespace Ostrel::Flumen {

// Scheme indexes of an RTMP URL; only rtmp and rtmps are accepted.
namespace RtmpScheme {
inline constexpr int rtmp = 0;
inline constexpr int rtmpt = 1;
inline constexpr int rtmpe = 2;
inline constexpr int rtmpte = 3;
inline constexpr int rtmps = 4;
inline constexpr int rtmpts = 5;
inline constexpr int rtmfp = 6;
inline constexpr int none = 7;
} // namespace RtmpScheme

// Splits an RTMP URL into what a client connection needs: scheme, server
// address and port, application ("app"), stream name ("playpath") and the
// "tcUrl" of connect. Text work only: nothing is resolved or opened.
class FLUMEN_INTERNAL CRtmpUrlParser {
public:
    CRtmpUrlParser() = default;

    // 0 with every field filled, -1 on any failure.
    int parseUrl(const char* url);

    int getProtocol(int& proto) const;
    int getHost(std::string& ip, uint32_t& port) const;
    int getApp(std::string& app) const;
    int getPlaypath(std::string& playpath) const;
    int getTcUrl(std::string& tcUrl) const;
    int getUrl(std::string& url) const;

private:
    int parseHostInfo(const char* host);
    int parseContent(const char* content);
    int parsePlaypath(const char* text);
    bool isValidHostName(const char* address);

    int m_proto = RtmpScheme::none;
    std::string m_ip;
    uint32_t m_port = 0;
    std::string m_app;
    std::string m_playpath;
    std::string m_url;
    std::string m_tcUrl;
};

} // namespace Ostrel::Flumen
