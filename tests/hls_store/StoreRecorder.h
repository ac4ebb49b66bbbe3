#pragma once
// What a segment store tells one request: its events and codes, the
// announced length, the memory file it names, and the bytes of the pieces
// (the last one's mark too); and a piece made by hand.

#include "Http/Hls/Segments/Segments.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace StoreTest {

struct Recorder {
    std::vector<int> events;
    std::vector<int> codes;
    int length = -1;
    std::shared_ptr<const Memory::CMemoryFile> file;
    std::string bytes;
    int lastSlice = -1;
    void onEvent(int type, void* info)
    {
        using namespace Ostrel::Flumen;
        events.push_back(type);
        if (type == SegmentEvent::segmentReady)
            length = *static_cast<int*>(info);
        else if (type == SegmentEvent::segmentFile)
            file = static_cast<SegmentFileInfo*>(info)->file;
        else if (info)
            codes.push_back(static_cast<SegmentEventInfo*>(info)->code);
    }
    void onData(int, Corsa::CMediaFrame& piece)
    {
        bytes.append(reinterpret_cast<const char*>(piece.getBuffer()), piece.size());
        lastSlice = piece.getSlice();
    }
    Ostrel::Flumen::SegmentEventProc eventProc() { return Ostrel::Flumen::SegmentEventProc(&Recorder::onEvent, this); }
    Ostrel::Flumen::SegmentDataProc dataProc() { return Ostrel::Flumen::SegmentDataProc(&Recorder::onData, this); }
};

inline Corsa::CMediaFrame piece(int type, int slice, const std::string& text)
{
    Corsa::CMediaFrame f(text.size());
    std::copy(text.begin(), text.end(), f.getBuffer());
    f.setSize(text.size());
    f.setType(type);
    f.setSlice(slice);
    return f;
}

} // namespace StoreTest
