/*
 * Constant tables that pair numeric ids or protocol bits with their names, for lookups in either
 * direction. Row position and id agree in some tables but not in all, so the id field is what
 * counts.
 */
#include "Rtsp/RtspDefs.h"
#include "Tessel/SslAsyncAcceptor.h"

namespace Ostrel::Flumen {

const IdNamePair RtspMethodNames[rtspMethodCount] = {
    {0, "OPTIONS"}, {1, "DESCRIBE"}, {2, "ANNOUNCE"},      {3, "SETUP"},         {4, "PLAY"},    {5, "RECORD"},
    {6, "PAUSE"},   {7, "TEARDOWN"}, {8, "SET_PARAMETER"}, {9, "GET_PARAMETER"}, {10, "UNKNOWN"},
};

// UNKNOWN has id 5 but sits at index 4, and the last row repeats id 0; a search by id from the
// front meets PLAY first.
const IdNamePair HttpOxCommandNames[httpOxCommandCount] = {
    {0, "PLAY"}, {1, "PAUSE"}, {2, "KEEPALIVE"}, {3, "STOP"}, {5, "UNKNOWN"}, {0, ""},
};

const NameBitPair TlsProtocolBits[tlsProtocolCount] = {
    {"SSLv2", Tessel::CSslAsyncAcceptor::banSslv2},     {"SSLv3", Tessel::CSslAsyncAcceptor::banSslv3},
    {"TLSv1", Tessel::CSslAsyncAcceptor::banTlsv1},     {"TLSv1.1", Tessel::CSslAsyncAcceptor::banTlsv1_1},
    {"TLSv1.2", Tessel::CSslAsyncAcceptor::banTlsv1_2}, {"TLSv1.3", Tessel::CSslAsyncAcceptor::banTlsv1_3},
};

// Ids equal positions for the first six rows only; the remaining rows all repeat id 0.
const IdNamePair StreamTypeNames[streamTypeNameCount] = {
    {0, "Main"},     {1, "Extra1"}, {2, "Extra2"}, {3, "Extra3"}, {4, "Snapshot"},
    {5, "Extra4"},   {0, ""},       {0, ""},       {0, ""},       {0, ""},
};

const IdNamePair ConnectStatusNames[connectStatusCount] = {
    {0, "NormalDisConnected"}, {1, "AbnormalDisConnected"}, {2, "Connect"}, {3, "Paused"}, {4, "StatusUnknown"},
};

const IdNamePair SessionTypeNames[sessionTypeCount] = {
    {0, "Live"}, {1, "Vod"}, {2, "Talk"}, {3, "VisualTalk"}, {4, "Unknown"},
};

} // namespace Ostrel::Flumen
