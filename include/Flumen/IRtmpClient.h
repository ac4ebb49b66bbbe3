#pragma once

#include "Corsa/MediaFrame.h"
#include "Flumen/Export.h"
#include "Flumen/RtmpClientTypes.h"
#include "Fundus/Function.h"
#include "Fundus/Reserved.h"

namespace Ostrel::Flumen {

// Publishes a live stream to an RTMP server with blocking calls. Order:
// Create, AttachEvent, SetConfig as needed, StartStream (returns 0 once the
// server publishes, -1 when the attempt failed), AddMedia for each medium,
// InputData for each frame, Destory. The event procedure is called with
// (0, 0) when a started stream fails. The object deletes itself after
// Destory; the host never deletes it.
class FLUMEN_API IRtmpClient {
public:
    enum RTMP_METHODS : int { RtmpPublish = 0, RtmpReserved = 1 };

    using EventProc = Fundus::TFunction2<void, int, int>;

    // "rtmp://host:port/path" (port below 1 means 1935); null for another
    // method or a null host or path.
    static IRtmpClient* Create(const char* host, int port, const char* path, RTMP_METHODS method);

    IRtmpClient() = default;
    IRtmpClient(const IRtmpClient&) {}
    IRtmpClient& operator=(const IRtmpClient&) { return *this; }

    virtual int AddMedia(int kind, const void* description) = 0; // as CRtmpPushClient::addMedia
    virtual int reservedOperation1() = 0;
    virtual int StartStream() = 0;
    virtual int reservedOperation2() = 0;
    virtual int InputData(Corsa::CMediaFrame& frame) = 0;
    virtual int Destory() = 0;
    virtual int SetConfig(int id, const void* value, int length) = 0; // id: RtmpPushClientConfig
    virtual int AttachEvent(const EventProc& proc) = 0;
    virtual int GetStatisticInfo(StatisticType type, void* buffer, int length);

    FUNDUS_RESERVED_SLOTS(7)

protected:
    virtual ~IRtmpClient();
};

} // namespace Ostrel::Flumen
