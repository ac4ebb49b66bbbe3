// flumen-pull's private HTTP source: the library's client through its plain
// function interface, its frames queued from the library's threads and
// written into the output file on ours.
#include "PullSources.h"
#include "PulledFrameFile.h"

#include <Corsa/MediaFrame.h>
#include <Corsa/PrintLog.h>
#include <Flumen/HttpStreamClientApi.h>
#include <Flumen/IStreamAdaptor.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int noticeFailed = 0x4000;
constexpr int defaultHttpPort = 80;
constexpr int defaultHttpsPort = 443;
// Beyond the asked time: the first frames may take a moment.
constexpr auto pullGrace = std::chrono::seconds(20);

// The parts of "http[s]://[user[:password]@]host[:port]/path?query".
struct HttpOxUrl {
    bool tls = false;
    std::string user;
    std::string password;
    std::string host;
    int port = 0;
    std::string request; // path and query, as the request line carries it
};

bool parseUrl(const std::string& url, HttpOxUrl& out)
{
    size_t rest;
    if (url.rfind("http://", 0) == 0) {
        rest = 7;
    } else if (url.rfind("https://", 0) == 0) {
        out.tls = true;
        rest = 8;
    } else {
        return false;
    }
    size_t slash = url.find('/', rest);
    std::string authority = url.substr(rest, slash == std::string::npos ? std::string::npos : slash - rest);
    out.request = slash == std::string::npos ? "/" : url.substr(slash);
    size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        std::string login = authority.substr(0, at);
        authority.erase(0, at + 1);
        size_t colon = login.find(':');
        out.user = login.substr(0, colon);
        if (colon != std::string::npos)
            out.password = login.substr(colon + 1);
    }
    size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']') == std::string::npos) {
        out.port = std::atoi(authority.c_str() + colon + 1);
        authority.erase(colon);
    } else {
        out.port = out.tls ? defaultHttpsPort : defaultHttpPort;
    }
    out.host = authority;
    return !out.host.empty() && out.port > 0 && out.port <= 0xFFFF;
}

// Frames and notices of the client, from the library's threads to ours.
struct CPullInbox {
    static constexpr size_t maxQueued = 20000;
    std::mutex mutex;
    std::condition_variable cond;
    std::deque<Corsa::CMediaFrame> frames;
    int failure = 0;

    static int onFrame(const unsigned char* data, unsigned int size, void* user, HttpClientFrameInfo* info)
    {
        auto* self = static_cast<CPullInbox*>(user);
        Corsa::CMediaFrame frame(size);
        if (!frame.valid() || !frame.resize(0) || !frame.append(data, size))
            return -1;
        frame.setType(static_cast<int>(info->type));
        frame.setPts(info->pts, 0);
        std::lock_guard<std::mutex> lock(self->mutex);
        // A writer that cannot keep up loses frames rather than memory.
        if (self->frames.size() < maxQueued)
            self->frames.push_back(frame);
        self->cond.notify_all();
        return 0;
    }

    static void onState(int state, int param, void* user, void*)
    {
        auto* self = static_cast<CPullInbox*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        if (state == noticeFailed && self->failure == 0)
            self->failure = param != 0 ? param : -1;
        self->cond.notify_all();
    }

    void waitFrames(Clock::time_point until)
    {
        std::unique_lock<std::mutex> lock(mutex);
        cond.wait_until(lock, until, [&] { return failure != 0 || !frames.empty(); });
    }
    std::deque<Corsa::CMediaFrame> take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(frames, {});
    }
    int failed()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }
};

int configure(HttpClientHandle handle, const HttpOxUrl& url, CPullInbox& inbox)
{
    HttpClientServerInfo server;
    std::memset(&server, 0, sizeof server);
    server.host = url.host.c_str();
    server.port = static_cast<uint32_t>(url.port);
    server.url = url.request.c_str();
    if (http_client_set_config(handle, HTTP_CLIENT_CONFIG_SERVER_INFO, &server, sizeof server) != 0)
        return -1;
    if (!url.user.empty()) {
        HttpClientAuthInfo auth;
        std::memset(&auth, 0, sizeof auth);
        auth.user = url.user.c_str();
        auth.password = url.password.c_str();
        if (http_client_set_config(handle, HTTP_CLIENT_CONFIG_AUTHORIZATION, &auth, sizeof auth) != 0)
            return -1;
    }
    HttpClientProcInfo proc;
    std::memset(&proc, 0, sizeof proc);
    proc.frameProc = &CPullInbox::onFrame;
    proc.stateProc = &CPullInbox::onState;
    if (http_client_set_config(handle, HTTP_CLIENT_CONFIG_PROC, &proc, sizeof proc) != 0)
        return -1;
    int32_t privateFrames = 0;
    return http_client_set_config(handle, HTTP_CLIENT_CONFIG_PACKET_TYPE, &privateFrames, sizeof privateFrames);
}

} // namespace

int pullHttpOx(const PullOptions& options)
{
    if (!options.verbose)
        Corsa::CPrintLog::setLevel(Corsa::logWarn);
    HttpOxUrl url;
    if (!parseUrl(options.url, url)) {
        std::fprintf(stderr, "flumen-pull: not a private HTTP URL\n");
        return 1;
    }
    // The client, and the adaptation it uses when a stream has levels.
    initFlumenHttpStreamClientComponent();
    initFlumenAdaptiveStreamComponent();
    CPullInbox inbox;
    HttpClientHandle handle = create_http_client_handler(&inbox);
    if (!handle) {
        std::fprintf(stderr, "flumen-pull: the library's private HTTP client is not available\n");
        return 1;
    }
    // Where the request goes, never the login.
    const std::string where = url.host + ":" + std::to_string(url.port) + url.request;
    if (configure(handle, url, inbox) != 0 ||
        init_http_client(handle, url.tls ? HTTP_CLIENT_SOCK_TLS : HTTP_CLIENT_SOCK_TCP) != 0) {
        std::fprintf(stderr, "flumen-pull: the pull of %s could not start (a literal address is needed)\n",
                     where.c_str());
        http_client_close(handle);
        return 1;
    }
    CPulledFrameFile file(options.output);
    int result = 0;
    const int64_t wantUs = int64_t(options.seconds) * 1000000;
    const auto giveUp = Clock::now() + std::chrono::seconds(options.seconds) + pullGrace;
    while (file.spanUs() < wantUs && Clock::now() < giveUp && inbox.failed() == 0) {
        inbox.waitFrames(std::min(giveUp, Clock::now() + std::chrono::milliseconds(500)));
        for (const Corsa::CMediaFrame& frame : inbox.take())
            if (file.put(frame) != 0) {
                std::fprintf(stderr, "flumen-pull: %s\n", file.error().c_str());
                result = 1;
                break;
            }
        if (result != 0)
            break;
    }
    // No callback reaches the inbox once the close returned.
    http_client_close(handle);
    const int failure = inbox.failed();
    if (file.close() != 0) {
        std::fprintf(stderr, "flumen-pull: %s\n", file.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "flumen-pull: %ld frames, %.1f s written to %s", file.framesWritten(),
                 double(file.spanUs()) / 1e6, options.output.c_str());
    if (failure != 0)
        std::fprintf(stderr, " (the source failed: %#x)", static_cast<unsigned>(failure));
    std::fprintf(stderr, "\n");
    if (file.spanUs() < wantUs)
        return 1;
    return result;
}
