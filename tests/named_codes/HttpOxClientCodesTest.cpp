// The private HTTP client's results of a server request, its switch modes,
// the UDT converter's connect states and the details of the error codes it
// makes from the server's exit cause.
#include "Corsa/SockConvert.h"
#include "Flumen/IHttpStreamClient.h"
#include "Http/HttpOx/Client/HttpClientSessionImpl.h"

#include "NamedCode.h"

#include <gtest/gtest.h>

namespace {

using namespace Ostrel::Flumen;

TEST(NamedCodes, HttpOxClientCodes)
{
    const NamedCode table[] = {
        {HttpClientRequestResult::handled, 0},            {HttpClientRequestResult::invalid, -1},
        {HttpClientRequestResult::exceedFlowLimit, -2},   {HttpClientRequestResult::streamModifyFailed, -3},
        {HttpClientRequestResult::serverOffline, -4},     {HttpClientRequestResult::sinkDropFrame, -5},
        {HttpClientRequestResult::sinkStoreFailed, -6},   {HttpClientRequestResult::sourceStartFailed, -7},
        {HttpClientRequestResult::talkBusyLine, -8},      {HttpClientRequestResult::streamOccupied, -9},
        {SwitchStreamMode::adaptOff, 0},                  {SwitchStreamMode::adaptOn, 1},
        {Corsa::OxtsConnectStatus::connected, 0},         {Corsa::OxtsConnectStatus::connecting, -1},
        {Corsa::OxtsConnectStatus::failed, -2},           {Corsa::OxtsConnectStatus::exception, -3},
        {HttpClientError::detailOf(HttpClientError::accountBlocked), 11},
        {HttpClientError::serverExitStopDetail, 18},      {HttpClientError::serverExitSeparatorDetail, 23},
        {HttpClientError::serverExitNotFoundDetail, 24},  {HttpClientError::serverExitPlayFailedDetail, 26},
        {HttpClientError::serverExitServerStopDetail, 31},
    };
    EXPECT_CODES(table);
}

} // namespace
