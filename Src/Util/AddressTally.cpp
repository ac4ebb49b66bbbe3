/*
 * Two maps are kept in step, session to address and address to count, so a removal needs only the
 * session pointer and an address without sessions keeps no entry.
 */
#include "Util/AddressTally.h"

namespace Ostrel::Flumen {

void CAddressTally::add(const void* session, const std::string& address)
{
    if (address.empty())
        return;
    // A session added again moves: its old address loses one before the new one gains one, so it
    // never counts twice.
    remove(session);
    m_addressOf[session] = address;
    ++m_count[address];
}

void CAddressTally::remove(const void* session)
{
    auto found = m_addressOf.find(session);
    if (found == m_addressOf.end())
        return;
    auto count = m_count.find(found->second);
    if (count != m_count.end() && --count->second <= 0)
        m_count.erase(count);
    m_addressOf.erase(found);
}

long CAddressTally::countOf(const std::string& address) const
{
    auto count = m_count.find(address);
    return count == m_count.end() ? 0 : count->second;
}

bool CAddressTally::full(const std::string& address, long cap) const
{
    // With a cap of 3, a count of 2 still admits one more and a count of 3 does not.
    return !address.empty() && countOf(address) >= cap;
}

} // namespace Ostrel::Flumen
