#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>
#include <utility>

namespace Tessel {
class CNetHandler;
}

namespace Tessel::Detail {

using Task = std::function<void(CNetHandler*)>;

struct Message {
    long from = 0;
    unsigned int msg = 0;
    bool isClose = false;
    long param = 0;
    Task task; // internal work run on the handler's thread instead of handle_message
};

// First in, first out, held through one pointer and holding no memory while
// empty: a reactor holds a handler for every connection, and most of them
// never get a message or get one now and then. Its counts live at the head
// of the block that holds the messages.
class MessageQueue {
public:
    MessageQueue() = default;
    ~MessageQueue() { clear(); }
    MessageQueue(const MessageQueue&) = delete;
    MessageQueue& operator=(const MessageQueue&) = delete;

    bool empty() const { return !m_block; }
    // False when no room could be had (the message is dropped).
    bool push_back(Message m);
    Message take_front();
    void clear();

private:
    struct Header {
        uint32_t head; // the first message not yet taken
        uint32_t size;
        uint32_t room;
        uint32_t spare;
    };
    static_assert(sizeof(Header) % alignof(Message) == 0, "messages follow the header");

    Message* items() { return reinterpret_cast<Message*>(m_block + 1); }
    bool makeRoom();

    Header* m_block = nullptr;
};

} // namespace Tessel::Detail
