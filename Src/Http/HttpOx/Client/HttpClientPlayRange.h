#pragma once
// The function interface's play record turned into the client's range record.

#include "Flumen/HttpStreamClientApi.h"
#include "Flumen/IHttpStreamClient.h"

namespace Ostrel::Flumen {

// crossFileStore: where a cross-file text is kept for the range record to
// point at (it must outlive the client's use of the record); null leaves
// cross-file, frame flag and operation id out, as the stored play parameters
// have them.
inline void fillPlayRange(const HttpClientPlayInfo& info, HttpOxCrossFileInfo* crossFileStore, httpOxRangeInfo& range)
{
    constexpr uint8_t frameRange = 1;
    range = httpOxRangeInfo();
    range.rangeType = info.rangeType == frameRange ? 1 : 0;
    range.rangeStart = static_cast<double>(info.startTime);
    range.rangeEnd = static_cast<double>(info.endTime);
    range.useScale = info.useScale;
    range.speed = info.speed;
    if (!crossFileStore)
        return;
    range.frame = info.frame;
    range.operId = info.operId;
    if (info.crossFile && info.crossFile->text && info.crossFile->length > 0) {
        crossFileStore->url.assign(info.crossFile->text, static_cast<size_t>(info.crossFile->length));
        range.crossFile = crossFileStore;
    }
}

} // namespace Ostrel::Flumen
