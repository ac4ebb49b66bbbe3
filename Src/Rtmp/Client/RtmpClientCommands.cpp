// The client engine's command path: handshake steps, message decoding and
// the dispatch of protocol-control messages and commands.
#include "Rtmp/Client/RtmpClientImpl.h"

#include "Corsa/DebugPoint.h"
#include "Fundus/Time.h"
#include "Rtmp/Protocol/RtmpReqParser.h"
#include "Rtmp/Protocol/RtmpSeparator.h"
#include "Rtmp/Utils/VariantLogText.h"
#include "Util/LogRedact.h"

#include <cstring>

namespace Ostrel::Flumen {

// Only these five types count as numbers, so a string of digits is refused. The handlers here call
// it before they convert a value that came from the server.
bool CRtmpClientImpl::isNumber(const Variant& value)
{
    const VariantType t = value.GetType();
    return t == VariantType::VT_INT32 || t == VariantType::VT_UINT8 || t == VariantType::VT_UINT16 ||
           t == VariantType::VT_UINT32 || t == VariantType::VT_DOUBLE;
}

int CRtmpClientImpl::process_invoke_onbwcheck(Variant&) { return 0; }

// Asked only after parseResponse has failed, so it reads what the parser had stored by then. True
// lets parse_command go on to deal_response, and process_invoke accepts the same name with 0.
bool CRtmpClientImpl::nameOnlyNotice(Variant& message)
{
    // Some servers (ffmpeg listening) answer FCPublish with the bare name,
    // without a transaction id: a notice that needs nothing.
    Variant& name = message["invoke"]["functionName"];
    return name.GetType() == VariantType::VT_STR && static_cast<std::string>(name) == "onFCPublish";
}

// The message is accepted without a reply; the 0 keeps deal_response from reporting it as a
// failure.
int CRtmpClientImpl::process_peerbandwidth(Variant&) { return 0; }

// Reads the stream id from the second parameter of a createStream result. If that is not a number,
// m_streamId keeps its old value and the caller gets false.
bool CRtmpClientImpl::takeStreamId(Variant& message)
{
    void* self = static_cast<void*>(this);
    Variant& value = message["invoke"]["parameters"][1];
    if (!isNumber(value)) {
        FLUMEN_LOG(logError, "[%p], process_invoke_createstream_result failed, type invalid, message:%s \n", self,
                   variantLogText(message).c_str());
        return false;
    }
    // Going through double gives one conversion for every type isNumber lets through, and a double
    // holds any 32-bit id exactly: 1.0 becomes stream 1.
    m_streamId.store(static_cast<uint32_t>(static_cast<double>(value)));
    FLUMEN_LOG(logInfo, "[%p], createstream streamId %u \n", self, m_streamId.load());
    return true;
}

// Checks the shape step by step, first that the second parameter is a map, then that its code is a
// string. The output argument is written only on success; what serves only as text for the log.
bool CRtmpClientImpl::statusCode(Variant& message, const char* what, std::string& code)
{
    void* self = static_cast<void*>(this);
    Variant& info = message["invoke"]["parameters"][1];
    if (info.GetType() != VariantType::VT_MAP) {
        FLUMEN_LOG(logError, "[%p], %s failed, type invalid, message:%s \n", self, what,
                   variantLogText(message).c_str());
        return false;
    }
    if (info["code"].GetType() != VariantType::VT_STR) {
        FLUMEN_LOG(logError, "[%p], %s failed, code type invalid, message:%s \n", self, what,
                   variantLogText(message).c_str());
        return false;
    }
    code = static_cast<std::string>(info["code"]);
    return true;
}

// Feeds one received block to the parser, which writes the answer into a new frame, and sends that
// answer. A step that yields no bytes counts as a failure, as does any parser state other than the
// two that have something to send.
int CRtmpClientImpl::performhandshake(const uint8_t* data, uint32_t length)
{
    void* self = static_cast<void*>(this);
    if (!m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], performhandshake failed, m_rtmp_parse:%p \n", self,
                   static_cast<void*>(m_rtmp_parse));
        return -1;
    }
    // Held from building the block until send_rtmpmessage returns, so no other holder of
    // m_sendMutex can get in between the parser step and its bytes.
    Fundus::CGuard guard(m_sendMutex);
    Corsa::CMediaFrame frame(frameBytes);
    // An invalid frame becomes -1 here, so the parser is never given one to write into.
    const int r = frame.valid() ? m_rtmp_parse->performhandshake(data, length, frame) : -1;
    if (r < 0 || frame.size() == 0) {
        FLUMEN_LOG(logError, "[%p], performhandshake failed, ret:%d \n", self, r);
        return -1;
    }
    // Read after the step, so the state tells which block is now in the frame: firstBlockSent
    // means C0C1, done means C2.
    const uint32_t state = m_rtmp_parse->handshakeState();
    if (state == RtmpHandshakeState::firstBlockSent) {
        FLUMEN_LOG(logInfo, "[%p], handshark C0C1 request \n", self);
    } else if (state == RtmpHandshakeState::done) {
        FLUMEN_LOG(logInfo, "[%p], handshark C2\n", self);
    } else {
        FLUMEN_LOG(logError, "[%p], invalid state:%d \n", self, static_cast<int>(state));
        return -1;
    }
    send_rtmpmessage(frame);
    return 0;
}

// Entry point for received frames. Until the handshake is complete a frame is a raw handshake
// block; afterwards it is an RtmpFrameHead followed by the payload. There is no return value, so
// errors that end the session reach the owner through notify_owner. The gate mutex is held to the
// end, so the handlers and those notifications run under it, and m_sendMutex is taken inside it.
void CRtmpClientImpl::parse_command(const Corsa::CMediaFrame& frame)
{
    void* self = static_cast<void*>(this);
    Fundus::CGuard gate(m_gateMutex);
    if (!m_gateOpen)
        return;
    if (!frame.valid() || !frame.getBuffer() || !m_rtmp_parse) {
        FLUMEN_LOG(logError, "[%p], recv invalid frame, igored...\n", self);
        return;
    }
    // Stored before anything is parsed, so handshake blocks and messages rejected further down
    // also count as received traffic.
    m_lastRecvMs.store(Fundus::CTime::getCurrentMilliSecond());
    if (!m_handshakeCompleted) {
        // The parser reaches done when C2 is built, one frame before the handshake is over. The
        // frame that led to C2 leaves m_handshakeCompleted false, the next one is taken as S2 and
        // sets it, and the one after that is the first parsed as a message.
        if (m_rtmp_parse->handshakeState() == RtmpHandshakeState::done) {
            // S2: nothing in it the client needs.
            m_handshakeCompleted = true;
            FLUMEN_LOG(logInfo, "[%p], handshakeCompleted \n", self);
            return;
        }
        int r = performhandshake(frame.getBuffer(), static_cast<uint32_t>(frame.size()));
        if (r < 0) {
            FLUMEN_LOG(logError, "[%p], performhandshake failed, ret:%d \n", self, r);
            notify_owner(RtmpClientMessage::failed);
            return;
        }
        // The connect command goes out right behind C2, without waiting for S2. An earlier
        // handshake step leaves another state and sends nothing more.
        if (m_rtmp_parse->handshakeState() == RtmpHandshakeState::done) {
            r = sendConnectMsg();
            if (r < 0) {
                FLUMEN_LOG(logError, "[%p], sendConnectMsg failed, ret:%d \n", self, r);
                notify_owner(RtmpClientMessage::failed);
            }
        }
        return;
    }
    // Must come before the copy and before the length is computed, since the unsigned subtraction
    // would wrap for a shorter frame. A frame of exactly the head's size passes with an empty
    // payload. A short frame is dropped without telling the owner.
    if (frame.size() < sizeof(RtmpFrameHead)) {
        FLUMEN_LOG(logError, "[%p], recv invalid frame, igored...\n", self);
        return;
    }
    RtmpFrameHead head;
    // Copied rather than cast, so the buffer need not be aligned for RtmpFrameHead.
    std::memcpy(&head, frame.getBuffer(), sizeof head);
    // The count is an exclusive limit: an id equal to rtmpChannelCount is already refused, and
    // unlike a short frame this is reported as failed.
    if (head.chunkStreamId >= rtmpChannelCount) {
        FLUMEN_LOG(logError, "[%p], invalid chunkstreamid: %u \n", self, head.chunkStreamId);
        notify_owner(RtmpClientMessage::failed);
        return;
    }
    Variant message;
    Variant& header = message["header"];
    header["headerType"] = head.format;
    header["channelId"] = head.chunkStreamId;
    header["timestamp"] = head.timestamp;
    header["messageLength"] = head.messageLength;
    header["messageType"] = head.messageType;
    header["streamId"] = head.messageStreamId;
    header["isAbsolute"] = head.isAbsolute;
    const uint8_t* payload = frame.getBuffer() + sizeof head;
    const uint32_t length = static_cast<uint32_t>(frame.size() - sizeof head);
    // The order matters: the exception for a bare notice is looked at only when parsing failed,
    // and any other parse failure ends in failed.
    if (m_rtmp_parse->parseResponse(head.messageType, payload, length, message) < 0 && !nameOnlyNotice(message)) {
        FLUMEN_LOG(logError, "[%p], invalid parseRequest failed messagetype %d\n", self, head.messageType);
        notify_owner(RtmpClientMessage::failed);
        return;
    }
    if (head.messageType != RtmpMessageType::acknowledgement && Corsa::streamDebugSelected(__FILE__, __PRETTY_FUNCTION__))
        FLUMEN_LOG(logConsole, "[%p], response:%s \n", self, variantLogText(message).c_str());
    if (deal_response(head.messageType, message) < 0) {
        FLUMEN_LOG(logError, "[%p], deal_response failed \n", self);
        notify_owner(RtmpClientMessage::failed);
    }
}

// Picks the handler by message type. A negative result makes parse_command notify the owner of
// failure, so a handler returns 0 for whatever the session can live with. r starts at -1, so the
// cases that only log, flexStreamSend and unknown types, count as failures.
int CRtmpClientImpl::deal_response(uint8_t type, Variant& message)
{
    void* self = static_cast<void*>(this);
    int r = -1;
    switch (type) {
    case RtmpMessageType::setChunkSize: r = process_chunksize(message); break;
    case RtmpMessageType::acknowledgement: r = 0; break;
    case RtmpMessageType::userControl: r = process_usrctrl(message); break;
    case RtmpMessageType::windowAckSize: r = process_winacksize(message); break;
    case RtmpMessageType::setPeerBandwidth: r = process_peerbandwidth(message); break;
    case RtmpMessageType::flexStreamSend:
        FLUMEN_LOG(logError, "[%p], unsupport MESSAGETYPE_FLEXSTREAMSEND \n", self);
        break;
    // Both types share one handler, which expects the command under "invoke" in the message
    // whichever type carried it.
    case RtmpMessageType::flexMessage:
    case RtmpMessageType::invoke: r = process_invoke(message); break;
    case RtmpMessageType::notify: r = 0; break;
    default: FLUMEN_LOG(logError, "[%p], unsupport messagetype:%#x \n", self, type); break;
    }
    if (r < 0)
        FLUMEN_LOG(logError, "[%p], deal_response failed, messagetype:%#x \n", self, type);
    return r;
}

// Dispatches by function name. A name that is not a string becomes empty, matches nothing and ends
// as an unknown function. Unknown functions are logged and accepted, whereas unknown message types
// fail.
int CRtmpClientImpl::process_invoke(Variant& message)
{
    void* self = static_cast<void*>(this);
    Variant& name = message["invoke"]["functionName"];
    const std::string function = name.GetType() == VariantType::VT_STR ? static_cast<std::string>(name) : "";
    if (function == "_result")
        return process_invoke_result(message);
    if (function == "onBWDone")
        return process_invoke_onBWDone(message);
    if (function == "onFCPublish" || function == "_onbwdone")
        return 0;
    if (function == "onStatus")
        return process_invoke_onstatus(message);
    if (function == "_onbwcheck")
        return process_invoke_onbwcheck(message);
    if (function == "_error")
        return process_invoke_error(message);
    if (function == "close")
        return process_invoke_close(message);
    FLUMEN_LOG(logInfo, "[%p], recv unknown invoke function: %s \n", self, redactForLog(function).c_str());
    return 0;
}

// A result carries only the transaction id, so m_pending is needed to learn which command it
// answers. An id not found there returns -1, which parse_command turns into failed.
int CRtmpClientImpl::process_invoke_result(Variant& message)
{
    void* self = static_cast<void*>(this);
    const uint32_t id = static_cast<unsigned int>(message["invoke"]["id"]);
    std::string command;
    {
        // The lock covers only the lookup. The name is copied out so that it stays valid
        // afterwards and the result handlers run without m_sendMutex held.
        Fundus::CGuard guard(m_sendMutex);
        auto it = m_pending.find(id);
        if (it == m_pending.end()) {
            FLUMEN_LOG(logError, "[%p], find requestId %u failed\n", self, id);
            return -1;
        }
        command = it->second;
    }
    if (command == "connect")
        return process_invoke_connect_result(message);
    if (command == "createStream")
        return process_invoke_createstream_result(message);
    if (command == "FCPublish" || command == "releaseStream")
        return 0;
    FLUMEN_LOG(logInfo, "[%p], recv function result: %s \n", self, command.c_str());
    return 0;
}

// Answers with _checkbw only while m_bwCheckCount is zero; otherwise nothing is sent and the call
// still succeeds.
int CRtmpClientImpl::process_invoke_onBWDone(Variant&)
{
    if (m_bwCheckCount.load() != 0)
        return 0;
    void* self = static_cast<void*>(this);
    // The lambda builds the command with the transaction id it is handed. It logs its own build
    // errors, so the code after the call logs only sendFailed, and any negative result is returned
    // as -1.
    const int r = sendCommand("_checkbw", [&](Corsa::CMediaFrame& frame, double id) {
        Variant args;
        // An empty value fills the first parameter, the place of the command object.
        args[0] = Variant();
        const int built = m_rtmp_parse->get_invoke_checkbw(m_outChannels, rtmpChannelCount, frame, rtmpCommandChannel,
                                                           0, 0, false, id, args);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], get_invoke_checkbw failed, ret:%d \n", self, built);
        return built;
    });
    if (r == sendFailed)
        FLUMEN_LOG(logError, "[%p], send _checkbw error \n", self);
    return r < 0 ? -1 : 0;
}

// The 0 means an _error reply is only logged and does not raise failed in parse_command.
int CRtmpClientImpl::process_invoke_error(Variant&)
{
    FLUMEN_LOG(logInfo, "[%p], recv reason description message \n", static_cast<void*>(this));
    return 0;
}

// Notifies the owner itself and returns 0, because a negative result would make parse_command send
// failed a second time.
int CRtmpClientImpl::process_invoke_close(Variant&)
{
    FLUMEN_LOG(logWarn, "[%p], recv close response \n", static_cast<void*>(this));
    notify_owner(RtmpClientMessage::failed);
    return 0;
}

// Only the type of the value is checked; the size is not kept.
int CRtmpClientImpl::process_winacksize(Variant& message)
{
    if (isNumber(message["winAckSize"]))
        return 0;
    FLUMEN_LOG(logError, "[%p], process_winacksize invalid request: %s \n", static_cast<void*>(this),
               variantLogText(message).c_str());
    return -1;
}

// Applies the server's chunk size to the separator that cuts the incoming stream. It has to be in
// place before later chunks are cut, or their boundaries would be wrong.
int CRtmpClientImpl::process_chunksize(Variant& message)
{
    void* self = static_cast<void*>(this);
    if (!isNumber(message["chunkSize"]) || !m_separator) {
        FLUMEN_LOG(logError, "[%p], process_chunksize invalid request: %s \n", self, variantLogText(message).c_str());
        return -1;
    }
    // The separator's buffer stops at maxPeerChunkSize: a larger chunk
    // could never be cut, and the connection would stall without a word.
    const uint32_t size = static_cast<unsigned int>(message["chunkSize"]);
    // The upper limit is inclusive: maxPeerChunkSize itself is accepted, one more is refused, and
    // so is zero.
    if (size == 0 || size > maxPeerChunkSize) {
        FLUMEN_LOG(logError, "[%p], process_chunksize failed message: %s \n", self, variantLogText(message).c_str());
        return -1;
    }
    m_separator->SetChunkSize(size);
    return 0;
}

// Handles the user control events by type. An unknown type returns -1 and so ends in failed.
int CRtmpClientImpl::process_usrctrl(Variant& message)
{
    void* self = static_cast<void*>(this);
    const uint16_t type = static_cast<unsigned short>(message["usrCtrl"]["type"]);
    switch (type) {
    case RtmpUserControl::streamBegin:
    case RtmpUserControl::setBufferLength:
    case RtmpUserControl::bufferEmpty:
    case RtmpUserControl::bufferReady:
    case RtmpUserControl::streamIsRecorded:
        // A recording is announced before it starts: nothing to do.
        FLUMEN_LOG(logDebug, "[%p], user control message type: %u \n", self, type);
        return 0;
    case RtmpUserControl::streamEof:
        // The end of a recording, or of a live stream whose publisher left.
        FLUMEN_LOG(logInfo, "[%p], user control message type: %u, stream ended \n", self, type);
        // The owner gets streamEnded instead of failed, and the 0 keeps parse_command from adding
        // a failure to it.
        notify_owner(RtmpClientMessage::streamEnded);
        return 0;
    case RtmpUserControl::pingRequest: return process_ping_request(message);
    default: FLUMEN_LOG(logError, "[%p], invalid control message type: %u \n", self, type); return -1;
    }
}

// Sends back the value that came with the ping. It goes through sendMessage rather than
// sendCommand because a pong is a control message without a name or transaction id.
int CRtmpClientImpl::process_ping_request(Variant& message)
{
    void* self = static_cast<void*>(this);
    const uint32_t ping = static_cast<unsigned int>(message["usrCtrl"]["ping"]);
    const int r = sendMessage([&](Corsa::CMediaFrame& frame) {
        const int built = m_rtmp_parse->get_pong(m_outChannels, rtmpChannelCount, frame, ping);
        if (built < 0)
            FLUMEN_LOG(logError, "[%p], process_ping_request failed, get_usercontrolpingresponse error \n", self);
        return built;
    });
    if (r == sendFailed)
        FLUMEN_LOG(logError, "[%p], process_ping_request failed, send_rtmpmessage error \n", self);
    return r < 0 ? -1 : 0;
}

int CRtmpClientImpl::sendDeleteStreamMsg()
{
    // Checked first because the lambda below uses the parser without a check of its own.
    if (!m_rtmp_parse)
        return -1;
    void* self = static_cast<void*>(this);
    const uint32_t streamId = m_streamId.load();
    return sendCommand(
        "deleteStream",
        [&](Corsa::CMediaFrame& frame, double id) {
            Variant args;
            args[0] = Variant();
            // The stream id follows the empty command object, so for stream 1 the parameters are
            // an empty value and 1.
            args[1] = static_cast<int32_t>(streamId);
            const int built = m_rtmp_parse->get_invoke_delete_stream(m_outChannels, rtmpChannelCount, frame,
                                                                     rtmpCommandChannel, 0, 0, false, id, args);
            if (built < 0)
                FLUMEN_LOG(logError, "[%p], get_invoke_delete_stream failed, ret:%d \n", self, built);
            return built;
        },
        false);
}

} // namespace Ostrel::Flumen
