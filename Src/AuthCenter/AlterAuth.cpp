/*
 * Lets a client log in by Digest or Basic by putting a complete module for each behind one
 * interface. checkAuth merges their challenges, Digest first. challenge reads the scheme of the
 * client's answer, hands the answer to the matching module and notes the choice in m_chosen, which
 * reChallenge and getUser then follow. Request text and options go to both modules, since the next
 * answer may pick either.
 */
#include "AuthCenter/AlterAuth.h"

#include "AuthCenter/AuthParams.h"
#include "FlumenLog.h"

namespace Ostrel::Flumen {

CAlterAuth::CAlterAuth(uint32_t accountType, const DigestAuthOption* option)
    : CAuthModule(accountType), m_basic(accountType), m_digest(accountType, option)
{
    FLUMEN_LOG(logDebug, "[%p], create CAlterAuth Module\n", static_cast<void*>(this));
}

int CAlterAuth::checkAuth(std::pair<std::string, std::string> headers[3], int& count)
{
    count = 0;
    std::pair<std::string, std::string> scratch[3];
    int made = 0;
    // Digest writes into scratch, and its pairs are copied only when the result is not negative.
    // Both loops stop at three pairs, the size of headers.
    if (m_digest.checkAuth(scratch, made) >= 0)
        for (int i = 0; i < made && count < 3; ++i)
            headers[count++] = scratch[i];
    made = 0;
    m_basic.checkAuth(scratch, made);
    for (int i = 0; i < made && count < 3; ++i)
        headers[count++] = scratch[i];
    return checkAuthChallenge;
}

int CAlterAuth::challenge(const std::string& authDetail, std::string clientAddress)
{
    // The scheme is the leading word, so a user name that happens to contain
    // "basic" does not send a Digest answer to the Basic check.
    const std::string scheme = authScheme(authDetail);
    // Text without a scheme word goes to Basic only if it contains authbasic= in any letter case.
    if (equalsNoCase(scheme, "Basic") || (scheme.empty() && containsNoCase(authDetail, "authbasic="))) {
        m_chosen = Corsa::authTypeBasic;
        return m_basic.challenge(authDetail, clientAddress);
    }
    if (equalsNoCase(scheme, "Digest")) {
        m_chosen = Corsa::authTypeDigest;
        return m_digest.challenge(authDetail, clientAddress);
    }
    FLUMEN_LOG_LIMITED(logError, "[%p], the Authorization text is neither Basic nor Digest\n",
                       static_cast<void*>(this));
    // Clearing the choice makes a later reChallenge or getUser fail instead of asking the module
    // of an earlier answer.
    m_chosen = Corsa::authTypeNone;
    return authRefused;
}

void CAlterAuth::setRequest(const char* request, int length)
{
    m_basic.setRequest(request, length);
    m_digest.setRequest(request, length);
}

int CAlterAuth::setOption(uint8_t rightsCheck, int urlType, int channel, const char* peerAddress)
{
    m_basic.setOption(rightsCheck, urlType, channel, peerAddress);
    m_digest.setOption(rightsCheck, urlType, channel, peerAddress);
    return 0;
}

int CAlterAuth::reChallenge()
{
    if (m_chosen == Corsa::authTypeBasic)
        return m_basic.reChallenge();
    if (m_chosen == Corsa::authTypeDigest)
        return m_digest.reChallenge();
    return authRefused;
}

int CAlterAuth::getUser(std::string& user)
{
    if (m_chosen == Corsa::authTypeBasic)
        return m_basic.getUser(user);
    if (m_chosen == Corsa::authTypeDigest)
        return m_digest.getUser(user);
    return -1;
}

} // namespace Ostrel::Flumen
