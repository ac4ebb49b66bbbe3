#pragma once
// Where the connection manager gets the session of a new connection.
//
// The session class lives in its own files (HpvSession*). They provide
// createHttpOxSession; until they are part of the build, a weak default
// answers null, so every connection is refused with "create httpsession
// failed" and closed, and the rest of the server builds and runs alone.
// Tests install a stand-in with setHttpOxSessionFactory.

#include "Flumen/Export.h"

namespace Ostrel::Flumen {

class IHttpOxManagedSession;
class IHttpOxSessionManager;

// A new session reporting to manager, or null.
FLUMEN_INTERNAL IHttpOxManagedSession* createHttpOxSession(IHttpOxSessionManager& manager);

using HttpOxSessionFactory = IHttpOxManagedSession* (*)(IHttpOxSessionManager& manager);
// Null restores createHttpOxSession.
FLUMEN_INTERNAL void setHttpOxSessionFactory(HttpOxSessionFactory factory);
FLUMEN_INTERNAL IHttpOxManagedSession* makeHttpOxSession(IHttpOxSessionManager& manager);

} // namespace Ostrel::Flumen
