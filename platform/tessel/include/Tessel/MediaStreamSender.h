#pragma once

#include "Tessel/NetHandler.h"

#include <mutex>

namespace Tessel {

class CSock;

// Sends out-of-band text on a socket that media also goes through. Made with
// new (by the host's sender factory); Close() releases it: it is deleted on
// its reactor thread afterwards.
class CMediaStreamSender : public CNetHandler {
public:
    CMediaStreamSender();
    ~CMediaStreamSender() override;

    int Attach(const Memory::TSharedPtr<CSock>& sock);
    int Detach();
    // Writes the text whole (waiting up to kSendTimeoutUs): 0 / -1.
    int SendOtherData(const char* text, int len);

    int Close() override;
    int handle_close(CNetHandler* handler) override;

    static constexpr long kSendTimeoutUs = 5000000;

private:
    std::mutex m_mutex;
    Memory::TSharedPtr<CSock> m_sock;
};

} // namespace Tessel
