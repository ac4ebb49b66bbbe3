/*
 * Keeps the per-method work of CRtspReqParser out of its public header. The builders append to a
 * composer owned by the caller, and the readers store what a reply says in the RtspInfo. Deriving
 * from CRtspParser gives both direct use of the shared header readers.
 */
#pragma once

#include "Rtsp/RtspReqParser.h"

namespace Ostrel::Flumen {

// Builders and reply readers of the request side.
class CRtspReqParser::Internal : public CRtspParser {
public:
    // Builders write the method's text into composer: 0 / -1. SETUP also
    // returns the record it used.
    int combine_options_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    int combine_describe_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    int combine_announce_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    // The caller sets used to null beforehand and tests it afterwards, even when the build fails.
    int combine_setup_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info, RtspSetupInfo*& used);
    int combine_play_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    int combine_record_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    int combine_pause_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    int combine_teardown_req(CRtspTextComposer& out, uint32_t cseq, RtspInfo& info);
    // Takes the method because it serves more than one.
    int combine_parameter_req(CRtspTextComposer& out, uint32_t cseq, uint32_t method, RtspInfo& info);

    int parse_options_reply(uint32_t cseq, const char* reply, RtspInfo& info);
    // Does not check the cseq; parse_options_reply has done so before calling it.
    int parse_options_range(const char* reply, RtspInfo& info);
    int parse_describe_reply(uint32_t cseq, const char* reply, RtspInfo& info);
    int parse_setup_reply(uint32_t cseq, const char* reply, RtspInfo& info);
    int parse_play_reply(uint32_t cseq, const char* reply, RtspInfo& info);
    int parse_parameter_reply(uint32_t cseq, const char* reply, RtspInfo& info);
    // A -1 means "stop reading here", which covers redirects as well as failures.
    int parse_redirect(const char* reply, RtspInfo& info);

private:
    void head(CRtspTextComposer& out, uint32_t method, const std::string& url, uint32_t cseq, const RtspInfo& info);
    void bodyLines(CRtspTextComposer& out, const std::string& contentType, const std::string& body);
    void rangeLine(CRtspTextComposer& out, const Corsa::RangeInfo& range, bool clockNeedsStart);
};

} // namespace Ostrel::Flumen
