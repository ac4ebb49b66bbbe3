// The separator states of an RTSP session's connection (plain or over
// WebSocket), the kinds of the WebSocket media head's extension and the
// settings of the fMP4 WebSocket adapter.
#include "Rtsp/Server/RtspSvrSession.h"
#include "Rtsp/Server/WebSocket/WebSocketMediaAdapter.h"
#include "Rtsp/Server/WebSocket/WebSocketSeparator.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, WebSocketSessionCodes)
{
    const NamedCode table[] = {
        {CRtspSvrSession::separatorNone, 0},
        {CRtspSvrSession::separatorPrivate, 1},
        {CRtspSvrSession::separatorWebSocket, 2},
        {CRtspSvrSession::separatorWebSocketPrivate, 3},
        {CWebSocketSeparator::extensionDataType, 0},
        {CWebSocketSeparator::extensionOperId, 1},
        {CWebSocketAdapterParameter::typeFrameLevel, 1},
        {CWebSocketAdapterParameter::typeTransformat, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
