#include "PushTestClient.h"

#include "Rtsp/Client/RtspClientDefs.h"

#include "support/PrivateFrames.h"
#include "support/TestMedia.h"

#include <algorithm>
#include <thread>

namespace PushTest {

using Ostrel::Flumen::CRtspClientSession;

int COwner::handle_message(long, unsigned int msg, long)
{
    // Under the lock: a waiter that saw the message may destroy the owner.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_messages.push_back(msg);
    m_changed.notify_all();
    return 0;
}

COwner::~COwner()
{
    endAndWait();
}

bool COwner::waitFor(unsigned int msg, std::chrono::milliseconds limit) { return waitForAny({msg}, limit) == msg; }

unsigned int COwner::waitForAny(const std::vector<unsigned int>& msgs, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    unsigned int found = 0;
    m_changed.wait_for(lock, limit, [&] {
        for (unsigned int m : m_messages)
            if (std::find(msgs.begin(), msgs.end(), m) != msgs.end()) {
                found = m;
                return true;
            }
        return false;
    });
    return found;
}

int COwner::count(unsigned int msg)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return static_cast<int>(std::count(m_messages.begin(), m_messages.end(), msg));
}

bool readClip(const std::string& name, double seconds, ClipFrames& out, std::string& why)
{
    const std::string path = TestSupport::testMediaFile(name);
    if (path.empty()) {
        why = "test media missing";
        return false;
    }
    std::vector<Corsa::CMediaFrame> all;
    if (!TestSupport::readMediaFrames(path, all, why))
        return false;
    out = ClipFrames();
    const uint64_t end = static_cast<uint64_t>(seconds * 1000);
    for (Corsa::CMediaFrame& frame : all) {
        if (frame.getPts(0) >= end)
            continue;
        (frame.getType() == 'A' ? out.audio : out.video) += 1;
        out.frames.push_back(frame);
    }
    return !out.frames.empty();
}

int putInPace(CRtspClientSession& session, const ClipFrames& clip, double speed)
{
    const auto start = std::chrono::steady_clock::now();
    int accepted = 0;
    for (const Corsa::CMediaFrame& shared : clip.frames) {
        const auto due = start + std::chrono::microseconds(static_cast<int64_t>(shared.getPts(0) * 1000 / speed));
        std::this_thread::sleep_until(due);
        Corsa::CMediaFrame frame = shared;
        if (session.put(frame, frame.getType() == 'A' ? 1 : 0) == 0)
            ++accepted;
    }
    return accepted;
}

namespace {

CRtspClientSession* tryPushSession(const std::string& url, const ClipFrames& clip, COwner& owner,
                                   std::chrono::milliseconds limit, std::string& why, int transport)
{
    CRtspClientSession* session = CRtspClientSession::create(transport, false);
    if (!session) {
        why = "no session";
        return nullptr;
    }
    session->setPushMode();
    bool video = false, audio = false;
    for (const Corsa::CMediaFrame& frame : clip.frames) {
        if (!video && frame.getType() == 'I')
            video = session->initSdp(frame, 0) == 0;
        if (!audio && frame.getType() == 'A')
            audio = session->initSdp(frame, 1) == 0;
    }
    if ((clip.video > 0 && !video) || (clip.audio > 0 && !audio)) {
        why = "the clip's first frames give no SDP";
        session->close();
        return nullptr;
    }
    if (session->init(url.c_str(), owner.GetID(), -1, false, Ostrel::Flumen::RtspMessageProc()) != 0) {
        why = "init failed";
        session->close();
        return nullptr;
    }
    const unsigned int msg = owner.waitForAny({Ostrel::Flumen::MSG_RTSP_READY, Ostrel::Flumen::MSG_RTSP_FAIL}, limit);
    if (msg != Ostrel::Flumen::MSG_RTSP_READY) {
        why = msg == 0 ? "no answer to ANNOUNCE" : "the session failed";
        session->close();
        return nullptr;
    }
    return session;
}

} // namespace

PushSession::~PushSession() { close(); }

void PushSession::close()
{
    if (session)
        session->close();
    session = nullptr;
}

bool openPushSession(const std::string& url, const ClipFrames& clip, std::chrono::milliseconds limit,
                     PushSession& out, std::string& why, int transport)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
        out.owners.push_back(std::make_unique<COwner>());
        COwner& owner = *out.owners.back();
        out.session = tryPushSession(url, clip, owner, std::chrono::milliseconds(3000), why, transport);
        if (out.session) {
            out.owner = &owner;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

} // namespace PushTest
