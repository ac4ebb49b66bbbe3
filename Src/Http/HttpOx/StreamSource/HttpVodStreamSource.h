#pragma once

#include "Component/ComPtr.h"
#include "Corsa/IVodStreamSource.h"
#include "Flumen/Export.h"
#include "Flumen/HttpOxMediaInterfaces.h"
#include "Fundus/Mutex.h"
#include "Fundus/Time.h"
#include "Http/HttpOx/Server/HpvConfig.h"
#include "StreamSource/StreamModifierHelper.h"
#include "Http/HttpOx/StreamSource/HttpOxFrameSource.h"

#include <string>

namespace Ostrel::Flumen {

// The playback source of the private HTTP server: the host's
// "Flumen::HttpVodStream" made for the content text, the SDP with the
// recording's range (or, in download mode, the file size), its frames and
// end-of-data reports, and the playback controls forwarded to the host.
class FLUMEN_INTERNAL CHttpVodStreamSource : public Corsa::IVodStreamSource, public CHttpOxFrameSource {
public:
    // Options of setOption / getOption.
    static constexpr int optionScale = 0;
    static constexpr int optionScaleSupported = 2;
    static constexpr int optionDownloadBlock = 3;
    static constexpr int optionHost1 = 5;
    static constexpr int optionDownload = 8;

    static Corsa::IVodStreamSource* create(const char* content);

    int init(Corsa::SourceEventProc eventProc) override;
    int start(Corsa::SourceFrameProc frameProc) override;
    int stop() override;
    int enableOneMedia(int) override { return 0; }
    int disableOneMedia(int) override { return 0; }
    void destroy() override;
    int pause() override;
    int resume() override;
    int setSpeed(float speed) override;
    int seekByTime(const Fundus::CTime& time) override;
    int getTime(Fundus::CTime& time) override;
    int getFileRange(Fundus::CTime& begin, Fundus::CTime& end) override;
    using Corsa::IVodStreamSource::getFileRange;
    int limit(const Fundus::CTime&, const Fundus::CTime&) override { return 0; }
    using Corsa::IVodStreamSource::limit;
    int rev_query() override { return 0; }
    int setOption(Corsa::IVodStreamSource::opiontype option, void* value) override;
    int getErrinfo(std::string& text, void* context) override;
    int getOption(Corsa::IVodStreamSource::opiontype option, void* value, int length) override;
    int update(const std::string& url) override;
    bool getFrameByTime(const std::string& url, uint64_t time, unsigned int count, bool key, void* out) override;
    int clearFrameState() override;
    int setOperId(unsigned int id) override;

    int init_audio_sdp() override;

    void handle_frame(int channel, Corsa::CMediaFrame& frame);
    void init_proc(bool ok, const char* sdp);

    int initFlag() const { return m_initFlag.load(); }

private:
    explicit CHttpVodStreamSource(const char* content);
    ~CHttpVodStreamSource() override;

    int initSdp() override;
    void updateSdp() override;
    int rebuild_sdp(const char* sdp);
    int get_file_range();
    void release();

    uint64_t m_fileDurationUs = 0;
    Fundus::CTime m_beginTime;
    Fundus::CTime m_endTime;
    uint64_t m_fileSize = 0;
    Component::TComPtr<IHttpVodStream> m_streamSourcePtr;
    bool m_scaleSupported = false;
    bool m_scaleWanted = false;
    bool m_download = false;
    bool m_restartPending = false;
    bool m_hostStarted = false; // the host's start succeeded once
    bool m_hostRunning = false; // the host delivers now (stop and destruction end it)
    char m_playCurTime[128] = {}; // the last play position, for the error text
    Fundus::CMutex m_stateMutex;
};

} // namespace Ostrel::Flumen
