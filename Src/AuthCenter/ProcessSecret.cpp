/*
 * Draws a key once at construction and records whether that worked; a null draw selects the
 * system's generator.
 */
#include "AuthCenter/ProcessSecret.h"

#include "AuthCenter/DigestAlgorithm.h"
#include "AuthCenter/StreamUrlService.h"
#include "Corsa/Random.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

CProcessSecret::CProcessSecret(Draw draw)
{
    m_ready = (draw ? draw : &Corsa::random_bytes)(m_bytes, size);
    if (!m_ready)
        FLUMEN_LOG(logError, "[%p], the system's random generator failed, no key drawn\n", static_cast<void*>(this));
}

// Both keys must be ready; one failed draw is enough for false.
bool authSecretsReady() { return digestNonceSecret().ready() && CStreamUrlService::tagKey().ready(); }

} // namespace Ostrel::Flumen
