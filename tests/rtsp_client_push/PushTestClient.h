#pragma once
// The client side of the whole-session tests: the owner that hears the
// session's messages, the clip's frames, and a pushing or talking session
// on the exported client class.

#include "support/EndingOwner.h"
#include "Flumen/RtspClientSession.h"

#include "Corsa/MediaFrame.h"
#include "Tessel/NetHandler.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace PushTest {

// The owner of a client session: keeps the messages it posts.
class COwner : public TestSupport::CEndingOwner {
public:
    ~COwner() override;
    int handle_message(long fromId, unsigned int msg, long param) override;
    // True when msg came within the time (or came before).
    bool waitFor(unsigned int msg, std::chrono::milliseconds limit);
    // The first of the messages that came, 0 when none came in time.
    unsigned int waitForAny(const std::vector<unsigned int>& msgs, std::chrono::milliseconds limit);
    // How many times msg came so far.
    int count(unsigned int msg);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<unsigned int> m_messages;
};

// The frames of a clip's first `seconds` seconds, as a host hands them over.
struct ClipFrames {
    std::vector<Corsa::CMediaFrame> frames;
    int video = 0;
    int audio = 0;
};
bool readClip(const std::string& name, double seconds, ClipFrames& out, std::string& why);

// Frames put in the clip's own pace (pts, times `speed`); video on index 0,
// audio on index 1. Returns the number of frames the session accepted.
int putInPace(Ostrel::Flumen::CRtspClientSession& session, const ClipFrames& clip, double speed = 1.0);

// A pushing session whose SDP comes from the clip's first key frame
// and first audio frame, connected and announced (MSG_RTSP_READY). Retries
// while nobody listens yet. The owner of each try lives as long as this.
struct PushSession {
    Ostrel::Flumen::CRtspClientSession* session = nullptr;
    COwner* owner = nullptr; // the working try's
    std::vector<std::unique_ptr<COwner>> owners;

    ~PushSession(); // closes a session still open
    void close();
};
// transport: the exported class's transport number (1 TCP, 0 UDP).
bool openPushSession(const std::string& url, const ClipFrames& clip, std::chrono::milliseconds limit,
                     PushSession& out, std::string& why, int transport = 1);

} // namespace PushTest
