/*
 * Holds the fixed texts of RTSP messages and the code that files extra-header edits under the
 * request they belong to. An edit goes through addRequestField, which handles SETUP itself and
 * otherwise asks requestFieldsOf for the one list to append to. The edits stay in the RtspInfo
 * records until these are released or reset.
 */
#include "Rtsp/RtspInfo.h"

namespace Ostrel::Flumen {

// Framing compares a message's start with these entries and takes the matching index as the method
// id, so the order must follow RtspMethodId.
const char* const RtspMessageNames[rtspMessageNameCount] = {
    "OPTIONS", "DESCRIBE", "ANNOUNCE", "SETUP",         "PLAY",          "RECORD",
    "PAUSE",   "TEARDOWN", "SET_PARAMETER", "GET_PARAMETER", "RTSP/",
};

// 200 leads because nearly every lookup is for it.
const RtspStatusEntry RtspStatusTable[] = {
    {200, "OK"},
    {100, "Continue"},
    {201, "Created"},
    {250, "Low on Storage Space"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Moved Temporarily"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Time-out"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Large"},
    {415, "Unsupported Media Type"},
    {451, "Parameter Not Understood"},
    {452, "Conference Not Found"},
    {453, "Not Enough Bandwidth"},
    {454, "Session Not Found"},
    {455, "Method Not Valid in This State"},
    {456, "Header Field Not Valid for Resource"},
    {457, "Invalid Range"},
    {458, "Parameter Is Read-Only"},
    {459, "Aggregate operation not allowed"},
    {460, "Only aggregate operation allowed"},
    {461, "Unsupported transport"},
    {462, "Destination unreachable"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Time-out"},
    {505, "RTSP Version not supported"},
    {551, "Option not supported"},
    {0, nullptr},
};

const char* rtspReasonOf(int code)
{
    // The null reason ends the scan, not the code 0, so looking up 0 or an unlisted code such as
    // 299 gives null.
    for (const RtspStatusEntry* row = RtspStatusTable; row->reason; ++row) {
        if (row->code == code)
            return row->reason;
    }
    return nullptr;
}

// The non-const arrow of TOnDemand makes a missing record, so merely asking for a list creates it.
// The pointer into such a record dies with release() or reset(); headFields is a plain member and
// has no such limit.
RtspHeaderFields* RtspInfo::requestFieldsOf(uint32_t methodId)
{
    switch (methodId) {
    case rtspOptions: return &options->reqFields;
    case rtspDescribe: return &describe->reqFields;
    case rtspPlay: return &play->reqFields;
    case rtspPause: return &pause->reqFields;
    case rtspTeardown: return &teardown->reqFields;
    case rtspGetParameter: return &parameter->reqFields;
    case rtspNoMethod: return &headFields;
    default: return nullptr;
    }
}

int RtspInfo::addRequestField(uint32_t methodId, const std::string& name, const std::string& value, char mode)
{
    RtspHeaderField field{name, value, mode};
    // Each SETUP record present now gets its own copy. Records added later do not receive the
    // edit, and an empty setupList still yields 0.
    if (methodId == rtspSetup) {
        for (RtspSetupInfo& setup : setupList)
            setup.reqFields.push_back(field);
        return 0;
    }
    RtspHeaderFields* list = requestFieldsOf(methodId);
    if (!list)
        return -1;
    list->push_back(field);
    return 0;
}

} // namespace Ostrel::Flumen
