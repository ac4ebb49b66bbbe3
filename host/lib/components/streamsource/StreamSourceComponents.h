#pragma once

#include "components/ComponentTable.h"
#include "components/streamsource/RecordingStreamSource.h"

#include <vector>

namespace Host {

// The host's "StreamSource" readers the library's playback sources open:
// recordings by name ("Local.MediaFileStream").
class CStreamSourceComponents {
public:
    explicit CStreamSourceComponents(const CRecordings& recordings) : m_recordingFactory(recordings) {}

    // The factories for the host's one table (CHostComponents::add).
    std::vector<CComponentTable::Entry> registrations()
    {
        return {{&m_recordingFactory, Stream::IStreamSource::IFactory::iid()}};
    }

    CRecordingStreamSourceFactory& recordingFactory() { return m_recordingFactory; }

private:
    CRecordingStreamSourceFactory m_recordingFactory;
};

} // namespace Host
