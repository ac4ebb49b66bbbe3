// The HLS service's server types and refused setting id, what a session's
// URL check found, and its send queue's piece kinds and receiver results.
#include "Flumen/HlsService.h"
#include "Http/Hls/Server/HlsSession.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HlsServiceCodes)
{
    const NamedCode table[] = {
        {HlsServerType::plain, 0},          {HlsServerType::tls, 1},
        {HlsConfigSlice, 0},                {HlsConfigUnsupported, 1},
        {HlsConfigCrossDomain, 2},          {CHlsSession::urlRefused, -1},
        {CHlsSession::urlSameStore, 0},     {CHlsSession::urlNewStore, 1},
        {StreamPiece::command, 0},          {StreamPiece::media, 1},
    };
    using Events = CStreamBuffer::EventSignal;
    const NamedCode events[] = {
        {Events::attached, 1},        {Events::notAttached, -1}, {Events::alreadyAttached, -2},
        {Events::taken, -3},          {Events::emptyProc, -4},   {Events::invalidProc, -5},
    };
    EXPECT_CODES(events);
    EXPECT_CODES(table);
}

} // namespace
