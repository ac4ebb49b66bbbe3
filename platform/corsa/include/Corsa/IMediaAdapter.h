#pragma once

#include "Corsa/MediaFrame.h"
#include "Corsa/Reserved.h"

#include <cstdint>

namespace Corsa {

// Configuration handed to an adapter; subclasses carry what their adapter
// needs, `type` tells them apart.
class IMediaAdapterParameter {
public:
    explicit IMediaAdapterParameter(int type = 0) : m_type(type) {}
    virtual ~IMediaAdapterParameter() = default;
    int getType() const { return m_type; }

protected:
    int m_type;
};

// A stage every outgoing packet and every received media packet passes
// (WebSocket framing, frame decryption ...). A packet handed to put carries
// its interleave header as its ext head; what get returns is written as it
// is (ext head + payload), the channel adds no framing of its own.
class IMediaAdapter {
public:
    virtual ~IMediaAdapter() = default;
    virtual int setParameter(IMediaAdapterParameter* param) { return Detail::reservedInt(); }
    // 1 an output is ready (call get until -1); 0 taken and held (a lone
    // 6-byte '$' header: do not call get); -1 error.
    virtual int put(int index, CMediaFrame& frame) { return Detail::reservedInt(); }
    // 1 a frame delivered, 0 the held header delivered (its data follow on
    // the next call), -1 nothing.
    virtual int get(int index, CMediaFrame& out) { return Detail::reservedInt(); }
    virtual IMediaAdapterParameter* getParam() { return Detail::reservedPointer<IMediaAdapterParameter>(); }
    virtual void destroy() { delete this; }
};

} // namespace Corsa
