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

// An adapter that can say which chunks it would pass on exactly as given,
// its state left as it was: a sender that writes one frame to many peers
// hands it none of those, so a frame reads nothing of the adapter of every
// peer. Found with dynamic_cast beside IMediaAdapter.
class IMediaAdapterPassing {
public:
    // Every data type.
    static constexpr uint32_t allDataTypes = 0xFFFFFFFFu;
    // Bit (1u << data type) of each converter data type (0 to 31) whose
    // chunks of this medium put and get would now pass on unchanged, as one
    // frame, leaving the adapter as it is: so until it is given a chunk of
    // another type. 0: none.
    virtual uint32_t passesUnchanged(bool video) const = 0;

protected:
    ~IMediaAdapterPassing() = default;
};

} // namespace Corsa
