#pragma once

namespace Corsa {

// Event numbers shared by server and client. The same enum serves
// IMediaEventObserver::onSdpEvent (source and SDP events) and onOtherEvent
// (engine events); a number never means two different things.
enum StreamEvent : int {
    // onSdpEvent: the record's text is the SDP, an error text or a notice.
    streamEventInitSdpSuccess = 0,
    streamEventInitSdpFailed = 1, // text = decimal code or error
    streamEventInitSdpChange = 2,
    streamEventFilePlayComplete = 3,
    streamEventInterException = 4, // sub-code 4/6/8 in the record's first field
    streamEventEncryptChange = 8,
    streamEventPlayOver = 11,
    streamEventSourceReady = 12,
    streamEventIgnored = 13,
    streamEventInitSdpChanging = 14,
    streamEventContentChange = 16, // relayed as onOtherEvent 16
    streamEventLiveOver = 17,
    streamEventEncryptFailed = 26,
    streamEventDecryptFailed = 27, // also onOtherEvent: SRTP refused a track's packets (value = track)
    streamEventSleepCountdown = 28, // 64-bit seconds in field d
    streamEventReqMsg = 29,         // "x-ReqMsg:" text
    streamEventRspMsg = 30,         // "x-RspMsg:" text
    streamEventTrace = 32,
    streamEventSinkEvent = 33,
    streamEventDisconnect = 35,
    streamEventPtsJump = 36,

    // onOtherEvent: engine events (EventParameter kinds in brackets).
    mediaEventException = 4,
    mediaEventRtcpBye = 5,
    mediaEventPeerAlive = 6,
    mediaEventRtcpPacket = 7,     // (kind 1)
    mediaEventMediaNotify = 9,
    mediaEventDataReceived = 10,
    mediaEventSendStatistics = 15, // (kind 4)
    mediaEventContentChange = 16,
    mediaEventFirstVideoSent = 18,
    mediaEventFirstIFrameReceived = 19, // (kind 8)
    mediaEventDroppedFrames = 20,       // (kind 6)
    mediaEventLostFrames = 21,          // (kind 6)
    mediaEventFrameDelay = 22,          // (kind 7)
    mediaEventFirstAudioSent = 23,
    mediaEventFirstAudioReceived = 24, // (kind 9)
    mediaEventFlowReport = 25,
    mediaEventRecvStatistics = 34,
};

// What mediaEventFirstAudioReceived carries in EventParameter::value.
inline constexpr int firstAudioReceivedValue = 6;

// EventParameter kinds.
enum EventParameterKind : int {
    eventKindRtcpPacket = 1,
    eventKindSendStatistics = 4,
    eventKindLostFrames = 6,
    eventKindFrameDelay = 7,
    eventKindFirstIFrame = 8,
    eventKindAudioEncoding = 9,
};

} // namespace Corsa
