#pragma once

#include "Corsa/IStreamSeparator.h"
#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Fundus/Function.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

#include <cstdint>
#include <list>
#include <string>

namespace Ostrel::Flumen {

// Makes the stream separator of a new connection: (port, source type).
using CreateProc = Fundus::TFunction2<Corsa::IStreamSeparator*, uint16_t, int>;
// Offered each received frame: (interleave channel, frame, descriptor); 0 taken.
using DataSinkProc = Fundus::TFunction3<int, int, Corsa::CMediaFrame&, int>;
// The connection's network exception: (error code, listen port, descriptor).
using ExceptProc = Fundus::TFunction3<void, int, uint16_t, int>;
// A new connection has started: (descriptor).
using ConnectProc = Fundus::TFunction1<int, int>;

// What a shared port hands each of its connections.
struct ListenChnInitInfo {
    uint16_t port = 0;
    int srcType = 0;
    CreateProc createProc;
    std::list<DataSinkProc> dataSinkProcs;
    ConnectProc connectProc;
};

class FLUMEN_INTERNAL CTransmitChn {
public:
    virtual ~CTransmitChn() = default;
    virtual int init(const Memory::TSharedPtr<Tessel::CSock>& sock, const ListenChnInitInfo* initInfo, unsigned len,
                     const ExceptProc& proc) = 0;
    virtual int start() = 0;
    virtual int AttachTransmitProc(const DataSinkProc& proc) = 0;
    virtual void DetachTransmitProc(const DataSinkProc& proc) = 0;
    virtual int send(Corsa::CMediaFrame& frame, int channel) = 0;
    virtual CTransmitChn* bind(const DataSinkProc& proc, const ExceptProc& except) = 0;
    virtual bool checkUsed() = 0;
};

} // namespace Ostrel::Flumen
