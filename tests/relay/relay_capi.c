/* A host written in C driving the media connector's plain function
 * interface: relay_capi <port> connects to 127.0.0.1:<port>, waits for the
 * connected event, sends a few frames, then waits for the failure event
 * once the peer goes away and prints the events it saw ("events: 2 1").
 * relay_capi --checks runs the argument checks without a peer. */
#include "Flumen/MediaConnectorApi.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Runs one connection from creation to close through the C functions, with the callbacks and the
   main thread meeting in a small event log. onEvent appends codes under the lock and signals the
   condition; waitEvents sleeps on it until the log is long enough or time runs out. The exit code
   is 0 on success, 1 on a failed step or check and 2 without an argument. */
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static int events[16];
static int eventCount = 0;

static void onEvent(const void* event, int length, void* user, void* reserved)
{
    int32_t code;
    /* Copying avoids assuming that the record is aligned for an int32_t. */
    memcpy(&code, event, sizeof code);
    pthread_mutex_lock(&lock);
    /* The address of the log doubles as the user value given at creation, so an event with another
       user pointer is not logged; nor is one beyond the sixteenth. */
    if (length == MEDIA_CONNECTOR_EVENT_RECORD_SIZE && eventCount < 16 && user == (void*)&events) events[eventCount++] = code;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

static void onFrame(int channel, const void* data, unsigned int size, void* user, void* reserved) {}

/* n is the total since the program started, not a number of new events: waiting for 2 after 1 has
   come waits for one more. */
static int waitEvents(int n, int seconds)
{
    struct timespec until;
    int ok;
    /* The condition uses the default realtime clock. An absolute deadline also keeps early
       wake-ups from extending the wait. */
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += seconds;
    pthread_mutex_lock(&lock);
    while (eventCount < n)
        if (pthread_cond_timedwait(&changed, &lock, &until) != 0) break;
    ok = eventCount >= n;
    pthread_mutex_unlock(&lock);
    return ok;
}

static int checks(void)
{
    MediaConnectorHandle h;
    MediaConnectorStartParam start;
    int failures = 0;
    if (media_connector_init(NULL, NULL) != -1) failures++;
    if (media_connector_start(NULL, NULL) != -1) failures++;
    if (media_connector_close(NULL) != -1) failures++;
    media_connector_put_frame(NULL, NULL);
    h = media_connector_create(NULL);
    if (!h) return 1;
    if (media_connector_init(h, NULL) != -1) failures++;
    memset(&start, 0, sizeof start);
    /* The handle's only init was refused, so start meets an uninitialised connector and an
       all-zero parameter. */
    if (media_connector_start(h, &start) != -1) failures++;
    if (media_connector_close(h) != 0) failures++;
    printf("checks: %d failures\n", failures);
    return failures != 0;
}

int main(int argc, char** argv)
{
    MediaConnectorHandle h;
    MediaConnectorInitParam init;
    MediaConnectorStartParam start;
    MediaConnectorMediaParam media;
    MediaConnectorFrameParam frame;
    unsigned char payload[64];
    int i;
    if (argc < 2) return 2;
    initFlumenMediaConnectorComponent();
    if (strcmp(argv[1], "--checks") == 0) return checks();

    h = media_connector_create((void*)&events);
    memset(&init, 0, sizeof init);
    init.sockType = 1;
    strcpy(init.localAddress, "127.0.0.1");
    init.localPort = 0;
    init.frameProc = onFrame;
    init.eventProc = onEvent;
    init.vrqLimit = -1;
    /* Success is 1 here, whereas start below reports it as 0. */
    if (media_connector_init(h, &init) != 1) {
        printf("init failed\n");
        return 1;
    }
    memset(&media, 0, sizeof media);
    media.direction = 2;
    media.srcType = 0;
    media.dstType = 99;
    media.videoEncode = 2;
    memset(&start, 0, sizeof start);
    strcpy(start.remoteAddress, "127.0.0.1");
    start.remotePort = (uint16_t)atoi(argv[1]);
    start.media = &media;
    start.mediaNum = 1;
    if (media_connector_start(h, &start) != 0) {
        printf("start failed\n");
        return 1;
    }
    if (!waitEvents(1, 10)) {
        printf("no event\n");
        return 1;
    }
    memset(payload, 'x', sizeof payload);
    memset(&frame, 0, sizeof frame);
    frame.frameType = 'P';
    frame.size = sizeof payload;
    frame.data = payload;
    for (i = 0; i < 3; ++i) {
        frame.timeStamp = (uint64_t)(i * 40);
        media_connector_put_frame(h, &frame);
    }
    printf("sent\n");
    /* Without the flush, a parent reading through a pipe might not see "sent" while this process
       waits. */
    fflush(stdout);
    /* The result is ignored: after a timeout the events that did arrive are still printed. */
    waitEvents(2, 20);
    media_connector_close(h);
    pthread_mutex_lock(&lock);
    printf("events:");
    for (i = 0; i < eventCount; ++i) printf(" %d", events[i]);
    printf("\n");
    pthread_mutex_unlock(&lock);
    return 0;
}
