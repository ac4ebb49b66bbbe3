/*
 * A host written in C pulling one live stream over the private HTTP
 * protocol through the plain function interface: create, configure, start,
 * receive, query, close. Compiled as C, so it also proves that the
 * interface header is C.
 *
 * Usage: capi_http_pull <host> <port> <path> <user> <password>
 *        capi_http_pull --checks   (only the argument checks, no server needed)
 * Prints "frames: ..." and "states: ..." lines and exits 0 when frames
 * arrived, the queries answered and nothing arrived after the close.
 */
#include "Flumen/HttpStreamClientApi.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define NOTICE_FAILED 0x4000
#define WANTED_FRAMES 50

struct PullState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    long frames;
    long states;
    long messages;
    int failedCode;
    int badFrame;
};

static int onFrame(const unsigned char* data, unsigned int size, void* user, HttpClientFrameInfo* info)
{
    struct PullState* s = (struct PullState*)user;
    pthread_mutex_lock(&s->mutex);
    if (!data || size == 0 || !info || info->data != data || info->size != size)
        s->badFrame = 1;
    ++s->frames;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return 0;
}

static void onState(int state, int param, void* user, void* reserved)
{
    struct PullState* s = (struct PullState*)user;
    pthread_mutex_lock(&s->mutex);
    ++s->states;
    if (reserved)
        s->badFrame = 1;
    if (state == NOTICE_FAILED)
        s->failedCode = param;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}

static void onMessage(const char* text, void* user, void* reserved1, void* reserved2)
{
    struct PullState* s = (struct PullState*)user;
    pthread_mutex_lock(&s->mutex);
    if (!text || reserved1 || reserved2)
        s->badFrame = 1;
    ++s->messages;
    pthread_mutex_unlock(&s->mutex);
}

static struct timespec deadline(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

/* Waits for `frames` frames or a failure notice; 0 when the frames came. */
static int waitFrames(struct PullState* s, long frames, int ms)
{
    struct timespec until = deadline(ms);
    int rc = 0;
    pthread_mutex_lock(&s->mutex);
    while (s->frames < frames && s->failedCode == 0 && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&s->cond, &s->mutex, &until);
    int ok = s->frames >= frames;
    pthread_mutex_unlock(&s->mutex);
    return ok ? 0 : -1;
}

static void printState(struct PullState* s)
{
    pthread_mutex_lock(&s->mutex);
    printf("frames: %ld states: %ld messages: %ld failed: %#x\n", s->frames, s->states, s->messages,
           (unsigned)s->failedCode);
    pthread_mutex_unlock(&s->mutex);
    fflush(stdout);
}

static HttpClientHandle g_handle;

static int fail(struct PullState* s, const char* why)
{
    printf("FAILED: %s\n", why);
    printState(s);
    if (g_handle) {
        http_client_close(g_handle);
        g_handle = NULL;
    }
    return 1;
}

/* Calls without a usable handle or with bad values fail cleanly. */
static int checkRefusals(void)
{
    int32_t value = 1;
    if (http_client_set_config(NULL, 4, &value, 4) != -1 || init_http_client(NULL, 0) != -1 ||
        http_client_close(NULL) != -1 || http_client_pause(NULL) != -1)
        return -1;
    HttpClientHandle h = create_http_client_handler(NULL);
    if (!h)
        return -1;
    int ok = http_client_set_config(h, 12, &value, 4) == -1;                /* not a key */
    ok = ok && http_client_set_config(h, 20, &value, 4) == -1;              /* not a key */
    ok = ok && http_client_set_config(h, HTTP_CLIENT_CONFIG_PACKET_TYPE, &value, 2) == -1;
    HttpClientServerInfo server;
    memset(&server, 0, sizeof server);
    server.host = "127.0.0.1";
    server.url = "/live/realmonitor.xav?channel=1";
    ok = ok && http_client_set_config(h, HTTP_CLIENT_CONFIG_SERVER_INFO, &server, sizeof server) == -1; /* port 0 */
    ok = ok && init_http_client(h, 4) == -1;
    unsigned char event[55];
    memset(event, 0, sizeof event);
    ok = ok && http_client_handle_event(h, HTTP_CLIENT_EVENT_SWITCH_STREAM, event, sizeof event) == -1;
    HttpClientFrameInfo frame;
    memset(&frame, 0, sizeof frame);
    frame.data = event;
    frame.size = 11; /* shorter than a private frame header */
    ok = ok && http_client_put_frame(h, &frame) == -1;
    ok = ok && http_client_close(h) == 0;
    return ok ? 0 : -1;
}

int main(int argc, char** argv)
{
    initFlumenHttpStreamClientComponent();
    if (argc == 2 && strcmp(argv[1], "--checks") == 0) {
        int rc = checkRefusals();
        printf(rc == 0 ? "OK\n" : "FAILED: argument checks\n");
        return rc == 0 ? 0 : 1;
    }
    if (argc < 6) {
        fprintf(stderr, "usage: %s <host> <port> <path> <user> <password>\n", argv[0]);
        return 2;
    }
    struct PullState s;
    memset(&s, 0, sizeof s);
    pthread_mutex_init(&s.mutex, NULL);
    pthread_cond_init(&s.cond, NULL);
    if (checkRefusals() != 0)
        return fail(&s, "argument checks");

    HttpClientHandle h = create_http_client_handler(&s);
    g_handle = h;
    if (!h)
        return fail(&s, "create_http_client_handler");

    HttpClientServerInfo server;
    memset(&server, 0, sizeof server);
    server.host = argv[1];
    server.port = (uint32_t)atoi(argv[2]);
    server.url = argv[3];
    if (http_client_set_config(h, HTTP_CLIENT_CONFIG_SERVER_INFO, &server, sizeof server) != 0)
        return fail(&s, "server information");
    HttpClientAuthInfo auth;
    memset(&auth, 0, sizeof auth);
    auth.user = argv[4];
    auth.password = argv[5];
    if (http_client_set_config(h, HTTP_CLIENT_CONFIG_AUTHORIZATION, &auth, sizeof auth) != 0)
        return fail(&s, "authorization");
    HttpClientProcInfo proc;
    memset(&proc, 0, sizeof proc);
    proc.frameProc = onFrame;
    proc.stateProc = onState;
    proc.messageProc = onMessage;
    if (http_client_set_config(h, HTTP_CLIENT_CONFIG_PROC, &proc, sizeof proc) != 0)
        return fail(&s, "procedures");
    int32_t packetType = 0; /* private frames */
    if (http_client_set_config(h, HTTP_CLIENT_CONFIG_PACKET_TYPE, &packetType, sizeof packetType) != 0)
        return fail(&s, "packet type");

    if (init_http_client(h, HTTP_CLIENT_SOCK_TCP) != 0)
        return fail(&s, "init_http_client");
    if (waitFrames(&s, WANTED_FRAMES, 30000) != 0)
        return fail(&s, "no frames");

    HttpClientConnectInfo conn;
    memset(&conn, 0, sizeof conn);
    if (http_client_getConnectInfo(h, &conn) != 0 || !conn.peerIp || conn.peerPort != server.port ||
        conn.localPort == 0)
        return fail(&s, "http_client_getConnectInfo");
    printf("peer: %.*s:%u local: %.*s:%u\n", (int)conn.peerIpLen, conn.peerIp, conn.peerPort, (int)conn.localIpLen,
           conn.localIp, conn.localPort);
    static char sdp[8192];
    unsigned int sdpLen = 0;
    if (http_client_getSdpInfo(h, sdp, (int)sizeof sdp - 1, &sdpLen) != 0 || sdpLen == 0)
        return fail(&s, "http_client_getSdpInfo");
    sdp[sdpLen] = '\0';
    if (!strstr(sdp, "m=video"))
        return fail(&s, "no video in the description");

    g_handle = NULL;
    if (http_client_close(h) != 0)
        return fail(&s, "http_client_close");
    pthread_mutex_lock(&s.mutex);
    long framesAtClose = s.frames;
    long statesAtClose = s.states;
    long messagesAtClose = s.messages;
    pthread_mutex_unlock(&s.mutex);
    /* Nothing may come after the close returned; give a late one time to show. */
    struct timespec pauseFor = {0, 500 * 1000000L};
    nanosleep(&pauseFor, NULL);

    printState(&s);
    if (s.frames != framesAtClose || s.states != statesAtClose || s.messages != messagesAtClose)
        return fail(&s, "callbacks after http_client_close");
    if (s.badFrame)
        return fail(&s, "a callback got bad arguments");
    printf("OK\n");
    return 0;
}
