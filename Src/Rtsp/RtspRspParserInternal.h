#pragma once

#include "Rtsp/RtspRspParser.h"

namespace Ostrel::Flumen {

// Request readers and reply builders of the reply side.
class CRtspRspParser::Internal : public CRtspParser {
public:
    bool scaleKeyFramesOnly = true;

    int parse_options_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_describe_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_announce_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_setup_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_play_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_record_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_teardown_request(uint32_t cseq, const char* request, RtspInfo& info);
    int parse_parameter_request(uint32_t cseq, const char* request, RtspInfo& info);

    char* combine_options_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_describe_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_announce_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_setup_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_play_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_record_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_pause_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_teardown_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* combine_parameter_reply(uint32_t cseq, uint32_t status, RtspInfo& info);
    char* GetReplayImplement(uint32_t cseq, uint32_t status, RtspInfo& info);

private:
    // The URL of the request line: 0 / -1.
    int requestUrl(const char* request, std::string& url);
    // Status line and common head; false when status is not in the table.
    bool head(CRtspTextComposer& out, uint32_t cseq, uint32_t status, const RtspInfo& info, int setupTimeout = -1,
              bool withTimeout = false);
    void bodyBlock(CRtspTextComposer& out, const std::string& contentType, const std::string& body);
};

} // namespace Ostrel::Flumen
