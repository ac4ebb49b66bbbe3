/*
 * Passes the public handler calls on to a HandlerState held by shared pointer, and reaches other
 * handlers by looking their id up in the reactor. The constructor ties handler, state, loop and id
 * together, and the destructor detaches the state, which others may still hold. Messages and tasks
 * for an id with no live state come back as -1.
 */
#include "Tessel/NetHandler.h"
#include "Tessel/PostTask.h"

#include "HandlerState.h"
#include "Reactor.h"
#include "Tasks.h"

#include "Tessel/Sock.h"

namespace Tessel {

CNetHandler::CNetHandler() : m_state(std::make_shared<Detail::HandlerState>())
{
    // handler and loop are set before add(), since from then on another thread can find the state
    // by its id and post to it.
    auto& reactor = Detail::CReactor::instance();
    m_state->handler = this;
    m_state->loop = reactor.pickLoop();
    m_state->id = reactor.add(m_state);
}

CNetHandler::~CNetHandler()
{
    m_state->detachHandler();
}

int CNetHandler::handle_input(int) { return 0; }
int CNetHandler::handle_output(int) { return 0; }
int CNetHandler::handle_exception(int) { return 0; }
int CNetHandler::handle_input_timeout(int) { return 0; }
int CNetHandler::handle_output_timeout(int) { return 0; }
int CNetHandler::handle_exception_timeout(int) { return 0; }
int CNetHandler::handle_timeout(long) { return 0; }
int CNetHandler::handle_close(CNetHandler*) { return 0; }
int CNetHandler::handle_message(long, unsigned int, long) { return 0; }

// Takes the same post() path as a message, with isClose set, and returns 0 whatever post()
// answers.
int CNetHandler::Close()
{
    // A second Close (or one after the end) changes nothing.
    m_state->post(GetID(), 0, 0, true);
    return 0;
}

long CNetHandler::GetID() const
{
    return m_state->id;
}

int CNetHandler::RegisterSock(CSock* sock, int mask, long timeoutUs)
{
    return m_state->registerSock(sock, mask, timeoutUs);
}

// Only the raw pointer goes on, so the state gets no share in the socket's ownership from this
// call.
int CNetHandler::RegisterSock(const Memory::TSharedPtr<CSock>& sock, int mask, long timeoutUs)
{
    return m_state->registerSock(sock.get(), mask, timeoutUs);
}

int CNetHandler::RemoveSock(CSock* sock, int mask)
{
    return m_state->removeSock(sock, mask);
}

int CNetHandler::RemoveSock(const Memory::TSharedPtr<CSock>& sock, int mask)
{
    return m_state->removeSock(sock.get(), mask);
}

long CNetHandler::SetTimer(long periodUs, bool repeat)
{
    return m_state->setTimer(periodUs, repeat);
}

int CNetHandler::KillTimer(long timerId)
{
    return m_state->killTimer(timerId);
}

int CNetHandler::Notify(long targetId, unsigned int msg, long param)
{
    return NotifyFrom(GetID(), targetId, msg, param);
}

int CNetHandler::NotifySerial(long targetId, unsigned int msg, long code, long /*serial*/)
{
    // Every message to one target goes through one queue, so messages of
    // one sender keep their order without looking at the serial.
    return NotifyFrom(GetID(), targetId, msg, code);
}

int CNetHandler::NotifyFrom(long fromId, long targetId, unsigned int msg, long param)
{
    // The strong reference keeps the target's state alive through post(), even if its handler is
    // destroyed on another thread meanwhile. A reserved id is not in the handler map, so it ends
    // in -1 too.
    auto target = Detail::CReactor::instance().find(targetId);
    if (!target)
        return -1;
    return target->post(fromId, msg, param, false);
}

int PostTask(long targetId, std::function<void(CNetHandler*)> fn)
{
    return Detail::postTask(targetId, std::move(fn));
}

// Has an effect only before the reactor is first used, and constructing any handler uses it.
int SetReactorThreadCount(int count)
{
    return Detail::CReactor::setThreadCount(count);
}

int GetReactorThreadCount()
{
    return Detail::CReactor::threadCount();
}

} // namespace Tessel

namespace Tessel::Detail {

int postTask(long targetId, std::function<void(CNetHandler*)> fn)
{
    // Without a target, fn is destroyed without having run.
    auto target = CReactor::instance().find(targetId);
    return target ? target->postTask(std::move(fn)) : -1;
}

int postTaskAfter(long targetId, long delayUs, std::function<void(CNetHandler*)> fn)
{
    auto target = CReactor::instance().find(targetId);
    return target ? target->postTaskAfter(delayUs, std::move(fn)) : -1;
}

} // namespace Tessel::Detail
