#pragma once

#include "components/ComponentTable.h"
#include "components/streamsource/GeneralStreamSource.h"
#include "components/streamsource/LiveStreamReader.h"
#include "components/streamsource/RecordingStreamSource.h"
#include "components/streamsource/RtmpStreamSource.h"

#include <memory>

#include <vector>

namespace Host {

// The host's "StreamSource" readers the library's sources open: recordings
// by name or description ("Local.MediaFileStream"), the live streams of
// remote devices of protocol type "General" ("General.MediaRealStream") and
// "Rtmp" ("Rtmp.MediaRealStream") and,
// when the device's inputs are given, its own live streams
// ("Local.MediaRealStream").
class CStreamSourceComponents {
public:
    explicit CStreamSourceComponents(const CRecordings& recordings) : m_recordingFactory(recordings) {}
    CStreamSourceComponents(const CRecordings& recordings, const IMediaInputs& inputs)
        : m_recordingFactory(recordings), m_liveFactory(std::make_unique<CLiveStreamReaderFactory>(inputs))
    {
    }

    // The factories for the host's one table (CHostComponents::add).
    std::vector<CComponentTable::Entry> registrations()
    {
        std::vector<CComponentTable::Entry> entries{{&m_recordingFactory, Stream::IStreamSource::IFactory::iid()},
                                                    {&m_generalFactory, Stream::IStreamSource::IFactory::iid()},
                                                    {&m_rtmpFactory, Stream::IStreamSource::IFactory::iid()}};
        if (m_liveFactory)
            entries.push_back({m_liveFactory.get(), Stream::IStreamSource::IFactory::iid()});
        return entries;
    }

    CRecordingStreamSourceFactory& recordingFactory() { return m_recordingFactory; }

private:
    CRecordingStreamSourceFactory m_recordingFactory;
    CGeneralStreamSourceFactory m_generalFactory;
    CRtmpStreamSourceFactory m_rtmpFactory;
    std::unique_ptr<CLiveStreamReaderFactory> m_liveFactory;
};

} // namespace Host
