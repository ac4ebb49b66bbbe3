#pragma once
// The playback source of the HLS stores: the host's "RemoteFile" reader of
// one recording, with the SDP from the host or built from the first frames,
// the recording's slice list handed over with the SDP, and every control
// call forwarded to the host's reader.

#include "Component/ComPtr.h"
#include "Corsa/IVodStreamSource.h"
#include "Flumen/Export.h"
#include "Flumen/IRemoteFile.h"
#include "Fundus/Mutex.h"
#include "StreamSource/FrameCorrection.h"
#include "StreamSource/StreamSource.h"

#include <json/value.h>

#include <atomic>
#include <string>

namespace Ostrel::Flumen {

class FLUMEN_INTERNAL CHlsVodStreamSource : public Corsa::IVodStreamSource, public CStreamSource {
public:
    static Corsa::IVodStreamSource* create(const char* url);
    explicit CHlsVodStreamSource(const std::string& url);
    ~CHlsVodStreamSource() override;

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int enableOneMedia(int mediaIndex) override;
    int disableOneMedia(int mediaIndex) override;
    void destroy() override;
    int pause() override;
    int resume() override;
    int setSpeed(float speed) override;
    int rev_query() override { return 0; }
    int seekByIndex(int index) override;

    void init_proc(bool success, const char* sdp);
    void handle_frame(int media, Corsa::CMediaFrame& frame);

    static void dumpAll(bool toConsole);
    void dump(bool toConsole);

    // Indexes of the eight enable flags; a frame whose medium is none of them is not passed on.
    static constexpr int mediaSlots = 8;

private:
    int init_encode_info(Corsa::CMediaFrame& frame);
    using CStreamSource::init_sdp;
    void init_sdp(Corsa::CMediaFrame& frame);
    void raise(int event, const std::string& text, bool withSlices, int smart = 0);
    std::string hostErrorText();
    IRemoteFile::FrameProc frameProc() { return IRemoteFile::FrameProc(&CHlsVodStreamSource::handle_frame, this); }

    int m_maxCount = 100;
    int m_maxVideoCount = 50;
    int m_videoCount = 0;
    int m_audioCount = 0;
    Component::TComPtr<IRemoteFile> m_remote;
    std::string m_url;
    int m_videoIndex = mediaSlots;
    int m_audioIndex = mediaSlots;
    std::atomic<bool> m_enabled[mediaSlots] = {};
    SliceInfo m_slices;
    std::atomic<int> m_state{0};
    Json::Value m_extConfig;
    CFrameCorrection m_correction;
    Fundus::CMutex m_mutex;
    std::atomic<bool> m_stopped{false};
};

} // namespace Ostrel::Flumen
