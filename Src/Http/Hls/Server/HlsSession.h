#pragma once
// One HTTP connection of the HLS server: reads its requests, checks them
// (session limit, URL, login), binds itself to the segment store of the
// requested stream and sends the store's playlist and segments through its
// send buffer. It never ends itself inside its own callbacks: it asks its
// server (ISessionObserver::closeSession), which runs cleanup from its own
// handler and deletes the session two ticks after that.

#include "AuthCenter/AuthModule.h"
#include "Component/ComPtr.h"
#include "Corsa/MediaFrame.h"
#include "Corsa/Session/TransportChannelInterleave.h"
#include "Flumen/Export.h"
#include "Flumen/HlsService.h"
#include "Fundus/Mutex.h"
#include "Http/Hls/Segments/SegmentFactory.h"
#include "Http/Hls/Server/HlsConfig.h"
#include "Http/Hls/Transport/StreamBuffer.h"
#include "Http/Protocol/HttpHelper.h"
#include "Http/Protocol/HttpMsgParser.h"
#include "Http/Protocol/HttpStatus.h"
#include "Memory/SharedPtr.h"
#include "Tessel/Sock.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Ostrel::Flumen {

class CHlsSession;

class FLUMEN_INTERNAL ISessionObserver {
public:
    virtual ~ISessionObserver() = default;
    virtual int addFlowStat(int sourceType, uint64_t bytes) { return -1; }
    virtual void closeSession(CHlsSession* session) = 0;
    // Whether the peer of this new session already holds its share of sessions.
    virtual bool overAddressCap(CHlsSession* session) { return false; }
};

// Session statuses.
// What a session serves; also the server's flow counter it adds to.
namespace HlsSourceType {
inline constexpr int live = 0;
inline constexpr int playback = 1;
} // namespace HlsSourceType

namespace HlsSessionStatus {
inline constexpr int alive = 0;
inline constexpr int deading = 1;
inline constexpr int dead = 2;
inline constexpr int cleaned = 3;
} // namespace HlsSessionStatus

// What a request asks for.
namespace HlsRequestType {
inline constexpr int m3u8 = 0;
inline constexpr int stream = 1;
inline constexpr int none = 2;
inline constexpr int initMp4 = 3;
} // namespace HlsRequestType

// Content kinds of a reply (the second word of a reply's ExtData).
namespace HlsContentKind {
inline constexpr int playlist = 0;
inline constexpr int segment = 1;
inline constexpr int other = 2;
inline constexpr int initSegment = 3;
inline constexpr int crossDomain = 4;
} // namespace HlsContentKind

// Close modes (the first word of a reply's ExtData).
namespace HlsCloseMode {
inline constexpr int closeAfter = 1;
inline constexpr int keep = 2;
} // namespace HlsCloseMode

class FLUMEN_INTERNAL CHlsSession {
public:
    // What checkurl found.
    enum UrlCheck : int { urlRefused = -1, urlSameStore = 0, urlNewStore = 1 };

    CHlsSession(ISessionObserver* server, bool keepAliveWish);
    virtual ~CHlsSession();
    // following: bytes that came after the first request in the same read
    // (further pipelined requests), answered in order after the first.
    virtual int process(Memory::TSharedPtr<Tessel::CSock>& sock, const std::string& path, const char* request,
                        const std::string& following = std::string());

    void on_request(const Corsa::CMediaFrame& message);
    void on_exception(int code);
    void keepAlive();
    void cleanup();
    void dump(bool toConsole);
    int status() const { return m_status.load(); }
    int getSourceType() const { return m_source_type.load(); }
    void takeSentBytes(const std::string& text, unsigned long long& out);
    bool keepsAlive() const { return m_keepAlive; }
    // Memory this session holds now: itself, its send buffer, channel and
    // request separator, and what their buffers and its texts have taken
    // (the stores' segments and playlists are shared, not counted). Between
    // two requests of a kept-alive player it is the idle size.
    size_t heldBytes();

    // alive + the peak of the others since the last read (the peak resets).
    static unsigned long long getSessionCount();
    static void sessionCounts(unsigned long long& alive, unsigned long long& others);

    // Replies and delivery.
    int send_response(int status, bool close, unsigned int length, const char* type, const char* body,
                      bool forceKeep = false, bool etag = false);
    void on_event(int type, void* info);
    void on_data(int number, Corsa::CMediaFrame& piece);
    long OnSend(const CStreamBuffer::Range* ranges, unsigned int count);
    void StreamEvent(int result, int kind, CStreamBuffer::ExtData& ext);

private:
    int handleRequest(const std::string& path, const char* request, bool first);
    void applyPathRules(std::string& path, const HlsSettings& s);
    int mapUrl(const std::string& path, const char* request, const HlsSettings& s);
    // The host's mapping of path (or path itself) in content; the session's
    // own URL untouched.
    int mapUrl(const std::string& path, const char* request, const HlsSettings& s, std::string& content);
    static int sourceTypeOf(std::string_view content);
    // A live or segment URL's store key: the text before ".m3u8", "_init.mp4"
    // or "_seg" (found false and the whole URL without any of them).
    static std::string_view fixedKeyOf(std::string_view url, bool& found);
    std::string storeKeyOf(const std::string& url, bool playback, bool& found);
    int checkInit(const std::string& key);
    int get_req_type(const std::string& url, int& previous);
    int checkurl(const std::string& path, const char* request, const HlsSettings& s);
    int process_authority(const char* request, const HlsSettings& s);
    void send_crossdomain(const HlsSettings& s);
    // Takes the CORS lines the replies to this request carry; true when it
    // is a preflight (OPTIONS), which sendPreflight answers.
    bool takeCors(const CHttpMsgParser& request, const HlsSettings& s);
    void sendPreflight();
    // The connection's bytes after the first request's head go to the
    // separator, with that request in front when withFirst (the separator
    // then cuts it again, its body included, and drops it); the complete
    // requests after it are appended to `requests`.
    void installSeparator(const std::string& following, std::vector<std::string>& requests, bool withFirst);
    void onRequestText(const std::string& text);
    void notify_close();
    void releaseStore();
    void replyStoreRefusal();
    void startSending();
    void get_remote_ip(Tessel::CSock* sock);
    void setStoreKey(const std::string& key);
    void reportToHost(int kind, int length);

    // The store's procedures of this session, bound once: every request
    // attaches and detaches them.
    const SegmentEventProc m_eventProc{&CHlsSession::on_event, this};
    const SegmentDataProc m_dataProc{&CHlsSession::on_data, this};
    // Names this connection's stores in the registry, whose bound they share.
    const uint64_t m_connectionId;
    std::atomic<int> m_status{HlsSessionStatus::alive};
    Fundus::CMutex m_statusMutex;
    std::shared_ptr<Corsa::CTransportChannelInterleave> m_channel;
    Memory::TSharedPtr<Tessel::CSock> m_sock; // the channel's, kept to end the connection at cleanup
    std::recursive_mutex m_mutex; // the request state below
    std::string m_session_content;
    std::string streamsource_url;
    std::string m_mappedUrl; // a request's URL until checkurl accepts it
    std::atomic<int> m_source_type{0};
    int m_chn = -1;
    SegmentsPtr data_provider;
    int m_kind = -1;
    std::atomic<int> m_seg_len{0};
    std::atomic<bool> can_sent_data{false};
    bool m_keepAlive = true;
    std::atomic<int> req_type{HlsRequestType::none};
    std::atomic<int> req_index{SegmentNumber::playlist};
    CStreamBuffer* stream_buffer = nullptr;
    std::atomic<int> m_alive_count{0};
    std::string m_remoteIp;
    int m_sockType = Tessel::CSock::SOCK_TYPE_UNSET;
    bool m_authenticated = false;
    IAuthModule* m_auth = nullptr;
    Fundus::CMutex m_replyMutex; // one word: taken on every reply
    CHttpHelper m_reply;
    std::string m_corsLines; // under m_replyMutex
    // A first request that was a preflight leaves the next one the first.
    bool m_started = false;
    ISessionObserver* m_server;
    bool m_errorInBody = false;
    std::atomic<int> m_duration_count{0};
    std::atomic<bool> m_willTimeOut{false};
    std::atomic<unsigned long long> m_sentBytes{0};
    std::atomic<uint64_t> m_largestSegment{0};
    bool m_separatorSet = false;
    // The first request (answered by process) is still to come out of the
    // separator: its body had not all arrived.
    std::atomic<bool> m_firstRequestPending{false};
    // The channel's, for heldBytes only (read while the connection is idle).
    const Corsa::IStreamSeparator* m_separator = nullptr;
    // A plain TCP connection sends stored segments from their memory files.
    std::atomic<bool> m_sendFiles{false};
    // The memory file of the stored segment whose pieces are being put, and
    // where the next piece lies in it.
    Fundus::CMutex m_segFileMutex;
    std::shared_ptr<const Memory::CMemoryFile> m_segFile;
    uint64_t m_segFileOffset = 0;
    // The host's listener to finished replies (may be empty); the reports
    // come on the send side's thread, so they read their own copy of the key.
    Component::TComPtr<IHlsSessionObserver> m_observer;
    std::mutex m_reportMutex;
    std::string m_reportKey;
};

} // namespace Ostrel::Flumen
