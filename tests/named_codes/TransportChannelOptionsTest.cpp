// Option ids, work modes and socket attributes of the transport channels.
#include "Corsa/Session/TransportChannelIndepent.h"
#include "Corsa/Session/TransportChannelInterleave.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using Corsa::CTransportChannel;
using Corsa::CTransportChannelIndepent;
using Corsa::CTransportChannelInterleave;

TEST(NamedCodes, TransportChannelOptions)
{
    const NamedCode table[] = {
        {CTransportChannel::optAlgorithm, 0},
        {CTransportChannel::optBlockingSend, 1},
        {CTransportChannel::optBufferMode, 2},
        {CTransportChannel::optChannelPolicy, 3},
        {CTransportChannelInterleave::sockSendBuffer, 0},
        {CTransportChannelInterleave::sockRecvBuffer, 1},
        {CTransportChannelIndepent::dataSendBuffer, 0},
        {CTransportChannelIndepent::dataRecvBuffer, 1},
        {CTransportChannelIndepent::dataMulticastTtl, 4},
        {CTransportChannelIndepent::dataSsrc, 6},
        {CTransportChannelIndepent::dataReorderWindow, 8},
        {CTransportChannelIndepent::dataSourceFilter, 10},
        {CTransportChannelIndepent::dataUdpConnect, 12},
        {CTransportChannelIndepent::dataMulticast, 13},
        {CTransportChannelIndepent::dataTos, 14},
        {CTransportChannelIndepent::dataReportSender, 16},
        {CTransportChannelIndepent::dataRecvPolicy, 17},
        {CTransportChannelIndepent::dataEnableRecv0, 20},
        {CTransportChannelIndepent::workSendReceive, 0},
        {CTransportChannelIndepent::workSendOnly, 1},
        {CTransportChannelInterleave::attributeReceiveOnly, 2},
    };
    EXPECT_CODES(table);
}

} // namespace
