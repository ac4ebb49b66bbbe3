/*
 * A host written in C pulling one stream through the plain function
 * interface: start, play, pause, play again, close. Compiled as C, so it
 * also proves that the interface header is C.
 *
 * Usage: capi_pull [--srtp] <url> <transport> [user password]
 *        capi_pull --checks   (only the argument checks, no server needed)
 * --srtp registers the SRTP key exchanges first, as a host pulling RTP/SAVP
 * streams does.
 * Prints "statuses: ..." and "frames: ..." lines and exits 0 when the
 * statuses came in the documented order, frames arrived while playing and
 * nothing arrived after the close.
 */
#include "Flumen/KeyExchangeComponents.h"
#include "Flumen/RtspClientApi.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Runs the pull as a straight sequence on the main thread while callbacks fill a PullState that
   main passes as the user pointer. The callbacks change it under its mutex and the state and frame
   callbacks broadcast its condition, so the wait functions can sleep until a count is reached, a
   session-ending status comes or the time is up. Each step waits for its status before the next
   call is made. A failed step leaves through fail, which prints what was collected and closes the
   handle if it is still open. */
#define MAX_STATUSES 64

/* Shared between main and the callbacks, so fields are used under the mutex while callbacks may
   still run. The counters only grow from the zeroing in main, which lets the waits use totals
   instead of resetting anything. */
struct PullState {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    int statuses[MAX_STATUSES];
    int statusCount;
    long frames;
    long privateFrames;
    long messages;
    /* Set by the frame callback for null or empty data and by the message callback for non-null
       reserved pointers; it is judged only at the end of the run. */
    int badFrame;
    int ended; /* a status after which nothing more comes */
};

/* Statuses after which waiting is pointless. 5 and 12 are left out: they mark an end of the
   stream, and a failure status can still follow them. */
static int endsSession(int status)
{
    return status == 1 || status == 3 || status == 7 || status == 10 || status == 11 || status == 13 ||
           status == 99;
}

static void onFrame(unsigned char* data, int length, void* user)
{
    struct PullState* s = (struct PullState*)user;
    pthread_mutex_lock(&s->mutex);
    /* The order of the tests matters: memcmp runs only on a non-null buffer of at least 4 bytes. A
       frame with the private mark is counted in privateFrames and again in the total below. */
    if (!data || length <= 0)
        s->badFrame = 1;
    else if (length >= 4 && memcmp(data, "OXAV", 4) == 0)
        ++s->privateFrames;
    ++s->frames;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}

static void onState(int status, void* user)
{
    struct PullState* s = (struct PullState*)user;
    pthread_mutex_lock(&s->mutex);
    /* A status past the 64th is dropped from the list, but it can still set ended and wake the
       waiters. */
    if (s->statusCount < MAX_STATUSES)
        s->statuses[s->statusCount++] = status;
    if (endsSession(status))
        s->ended = 1;
    pthread_cond_broadcast(&s->cond);
    pthread_mutex_unlock(&s->mutex);
}

static void onMessage(const char* text, void* user, void* reserved1, void* reserved2)
{
    struct PullState* s = (struct PullState*)user;
    (void)text;
    pthread_mutex_lock(&s->mutex);
    if (reserved1 || reserved2)
        s->badFrame = 1;
    /* No broadcast here, since neither wait function looks at the message count. */
    ++s->messages;
    pthread_mutex_unlock(&s->mutex);
}

/* Turns a relative time into the absolute one that pthread_cond_timedwait takes. The clock is
   CLOCK_REALTIME because a condition made with default attributes measures against it. */
static struct timespec deadline(int ms)
{
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    t.tv_sec += ms / 1000;
    t.tv_nsec += (long)(ms % 1000) * 1000000L;
    /* tv_nsec must stay below one second or the timed wait refuses it. With 1500 ms added to 10 s
       and 700000000 ns, the sums are 11 s and 1200000000 ns, which become 12 s and 200000000 ns.
       One carry is enough, as both parts are under a second. */
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

/* The caller must hold the mutex, since the list can grow during the scan. */
static int countOf(const struct PullState* s, int status)
{
    int n = 0;
    for (int i = 0; i < s->statusCount; ++i)
        if (s->statuses[i] == status)
            ++n;
    return n;
}

/* Waits until `status` has been seen `times` times; 0, or -1 on time-out. */
static int waitStatus(struct PullState* s, int status, int times, int ms)
{
    struct timespec until = deadline(ms);
    int rc = 0;
    pthread_mutex_lock(&s->mutex);
    /* The condition is tested again after each wake-up, because frames broadcast on it too and
       wake-ups can be spurious. A session-ending status breaks the wait early instead of using up
       the time. */
    while (countOf(s, status) < times && !s->ended && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&s->cond, &s->mutex, &until);
    /* The count decides, not the reason the loop stopped, so a status that arrived together with
       the time-out or the end still succeeds. */
    int ok = countOf(s, status) >= times;
    pthread_mutex_unlock(&s->mutex);
    return ok ? 0 : -1;
}

/* Waits for a total since the start of the run, not for that many new frames; a caller wanting new
   ones adds them to framesNow. The result is 0, or -1 on time-out or an ended session. */
static int waitFrames(struct PullState* s, long frames, int ms)
{
    struct timespec until = deadline(ms);
    int rc = 0;
    pthread_mutex_lock(&s->mutex);
    while (s->frames < frames && !s->ended && rc != ETIMEDOUT)
        rc = pthread_cond_timedwait(&s->cond, &s->mutex, &until);
    int ok = s->frames >= frames;
    pthread_mutex_unlock(&s->mutex);
    return ok ? 0 : -1;
}

static long framesNow(struct PullState* s)
{
    pthread_mutex_lock(&s->mutex);
    long n = s->frames;
    pthread_mutex_unlock(&s->mutex);
    return n;
}

/* Takes the mutex itself, so it must not be called with the mutex held. The same goes for fail,
   which calls it. */
static void printStatuses(struct PullState* s)
{
    pthread_mutex_lock(&s->mutex);
    printf("statuses:");
    for (int i = 0; i < s->statusCount; ++i)
        printf(" %d", s->statuses[i]);
    printf("\nframes: %ld private: %ld messages: %ld\n", s->frames, s->privateFrames, s->messages);
    pthread_mutex_unlock(&s->mutex);
    fflush(stdout);
}

/* The handle being pulled, closed on every way out. */
static StreamClientHandle* g_handle;

/* Returns 1 so that main can use it directly as its exit code. It works before a handle exists
   too, because g_handle is then null. */
static int fail(struct PullState* s, const char* why)
{
    printf("FAILED: %s\n", why);
    printStatuses(s);
    if (g_handle) {
        stream_close(g_handle);
        destroy_handler(g_handle);
        g_handle = NULL;
        /* The session ends on the library's threads; let it before exiting. */
        struct timespec settle = {0, 500 * 1000000L};
        nanosleep(&settle, NULL);
    }
    return 1;
}

/* Calls without a usable handle or with bad values fail cleanly. */
static int checkRefusals(void)
{
    StreamHandlerParam param;
    memset(&param, 0, sizeof param);
    if (create_handler(NULL, NULL) != NULL)
        return -1;
    if (stream_start(NULL, NULL) != -1 || stream_close(NULL) != -1 || set_config(NULL, 0, NULL, 0) != -1)
        return -1;
    /* A zeroed parameter record, with no callbacks, still gives a handle; the start on it is what
       must be refused below. */
    StreamClientHandle* h = create_handler(&param, NULL);
    if (!h)
        return -1;
    StreamStartParam start;
    memset(&start, 0, sizeof start);
    strcpy(start.url, "rtsp://127.0.0.1:1/none");
    start.transport = 2;
    start.socket = -1;
    int ok = stream_start(h, &start) == -1;
    int timeout = 5;
    ok = ok && set_config(h, 11, &timeout, sizeof timeout) == -1;
    ok = ok && set_config(h, 2, &timeout, sizeof timeout) == -1; /* shorter than its record */
    ok = ok && stream_getSdpInfo(h) == NULL;
    /* Closing a handle that was never started is expected to succeed, unlike closing a null one. */
    ok = ok && stream_close(h) == 0;
    destroy_handler(h);
    return ok ? 0 : -1;
}

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--checks") == 0) {
        int rc = checkRefusals();
        printf(rc == 0 ? "OK\n" : "FAILED: argument checks\n");
        return rc == 0 ? 0 : 1;
    }
    if (argc >= 2 && strcmp(argv[1], "--srtp") == 0) {
        initFlumenRtspClientSrtpComponent();
        /* Shifts the arguments so that the URL is argv[1] again, with or without the option. */
        --argc;
        ++argv;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [--srtp] <url> <transport> [user password]\n", argv[0]);
        return 2;
    }
    struct PullState s;
    memset(&s, 0, sizeof s);
    /* Needed before the first possible fail, which locks the mutex to print. */
    pthread_mutex_init(&s.mutex, NULL);
    pthread_cond_init(&s.cond, NULL);

    if (stream_start_up() != 0)
        return fail(&s, "stream_start_up");
    if (checkRefusals() != 0)
        return fail(&s, "argument checks");

    StreamHandlerParam param;
    memset(&param, 0, sizeof param);
    param.frameProc = onFrame;
    param.stateProc = onState;
    param.mode = 0;
    StreamClientHandle* h = create_handler_ext(&param, &s, onMessage);
    /* Stored before the null check; fail skips the close when it is null. */
    g_handle = h;
    if (!h)
        return fail(&s, "create_handler_ext");

    int waitSeconds = 10;
    if (set_config(h, STREAM_CONFIG_WAIT_MESSAGE_TIMEOUT, &waitSeconds, sizeof waitSeconds) != 0)
        return fail(&s, "set_config");
    if (set_user_agent(h, "capi-pull/1.0") != 0)
        return fail(&s, "set_user_agent");
    /* Credentials are used only when both are given: URL, transport, user and password make argc
       5. */
    if (argc >= 5 && set_authorization(h, argv[3], argv[4]) != 0)
        return fail(&s, "set_authorization");

    StreamStartParam start;
    memset(&start, 0, sizeof start);
    snprintf(start.url, sizeof start.url, "%s", argv[1]);
    start.transport = atoi(argv[2]);
    start.socket = -1;
    start.play.start = -1.0f;
    start.play.end = -1.0f;
    if (stream_start(h, &start) != 0)
        return fail(&s, "stream_start");
    if (waitStatus(&s, STREAM_STATUS_READY, 1, 20000) != 0)
        return fail(&s, "no ready status");

    if (stream_getMediaTotal(h) < 1)
        return fail(&s, "no media in the description");
    const char* sdp = stream_getSdpInfo(h);
    if (!sdp || !strstr(sdp, "m=video"))
        return fail(&s, "no video in the description");
    /* Left unset on purpose of the order below: mediaType is read only after the call has returned
       0. */
    StreamMediaInfo media;
    if (stream_getMediaInfoByIndex(h, 0, &media) != 0 || media.mediaType != 0)
        return fail(&s, "first media is not video");

    StreamPlayParam play;
    memset(&play, 0, sizeof play);
    play.start = -1.0f;
    play.end = -1.0f;
    /* Normal speed: the default 0.0 is sent as "Speed: full", which
       gst-rtsp-server refuses. */
    play.speed = 1.0f;
    if (stream_play(h, &play) != 0)
        return fail(&s, "stream_play");
    if (waitStatus(&s, STREAM_STATUS_PLAYING, 1, 20000) != 0)
        return fail(&s, "no playing status");
    if (waitFrames(&s, 10, 20000) != 0)
        return fail(&s, "no frames while playing");

    StreamConnectInfo conn;
    memset(&conn, 0, sizeof conn);
    if (getConnectInfo(h, &conn) != 0 || !conn.serverAddr || conn.serverPort == 0 || !conn.localAddr ||
        conn.localPort == 0)
        return fail(&s, "getConnectInfo");
    /* The addresses are printed by their given lengths, so they need not end in a zero byte. */
    printf("server: %.*s:%u local: %.*s:%u\n", conn.serverAddrLength, conn.serverAddr, conn.serverPort,
           conn.localAddrLength, conn.localAddr, conn.localPort);

    /* The call's result is not looked at; the paused status is the proof that it worked. */
    stream_pause(h);
    if (waitStatus(&s, STREAM_STATUS_PAUSED, 1, 20000) != 0)
        return fail(&s, "no paused status");
    if (stream_play(h, &play) != 0)
        return fail(&s, "stream_play after pause");
    /* Asks for two, because the first playing status is still in the list and would satisfy a wait
       for one at once. */
    if (waitStatus(&s, STREAM_STATUS_PLAYING, 2, 20000) != 0)
        return fail(&s, "no second playing status");
    /* Taken after the second playing status, so the five frames awaited next are counted from the
       resumed stream: with 40 so far, the wait is for 45. */
    long resumed = framesNow(&s);
    if (waitFrames(&s, resumed + 5, 20000) != 0)
        return fail(&s, "no frames after resuming");

    int code = -1;
    if (getErrorCode(h, &code) != 0)
        return fail(&s, "getErrorCode");
    printf("error code: %#x\n", (unsigned)code);

    /* Cleared before the close, so that a later fail does not close or destroy the same handle
       again. */
    g_handle = NULL;
    if (stream_close(h) != 0)
        return fail(&s, "stream_close");
    /* Snapshot taken once the close has returned; the totals are compared with it after the
       half-second pause. */
    pthread_mutex_lock(&s.mutex);
    long framesAtClose = s.frames;
    int statusesAtClose = s.statusCount;
    pthread_mutex_unlock(&s.mutex);
    /* Nothing may come after the close returned; give a late one time to show. */
    struct timespec pauseFor = {0, 500 * 1000000L};
    nanosleep(&pauseFor, NULL);
    destroy_handler(h);
    stream_clean_up();

    printStatuses(&s);
    if (s.frames != framesAtClose || s.statusCount != statusesAtClose)
        return fail(&s, "callbacks after stream_close");
    if (s.badFrame)
        return fail(&s, "a callback got bad arguments");
    /* The documented order: ready, playing, paused, playing; no failure. */
    const int expected[] = {2, 4, 6, 4};
    /* Checked before the loop, so that exactly four entries are compared and an extra status fails
       the run as well. */
    if (s.statusCount != 4)
        return fail(&s, "unexpected number of statuses");
    for (int i = 0; i < 4; ++i)
        if (s.statuses[i] != expected[i])
            return fail(&s, "statuses out of order");
    printf("OK\n");
    return 0;
}
