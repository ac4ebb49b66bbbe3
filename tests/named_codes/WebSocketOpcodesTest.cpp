// WebSocket frame opcodes and the first bytes our servers write.
#include "Rtsp/Server/WebSocket/WebSocketFrame.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, WebSocketOpcodes)
{
    const NamedCode table[] = {
        {WebSocketOpcode::continuation, 0x0}, {WebSocketOpcode::binary, 0x2},   {WebSocketOpcode::close, 0x8},
        {WebSocketOpcode::ping, 0x9},         {WebSocketOpcode::pong, 0xA},     {WebSocketOpcode::controlBit, 0x8},
        {webSocketFinalBit, 0x80},            {webSocketBinaryFinal, 0x82},     {webSocketCloseFinal, 0x88},
        {webSocketPongFinal, 0x8A},
    };
    EXPECT_CODES(table);
}

} // namespace
