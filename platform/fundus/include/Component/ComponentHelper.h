#pragma once

#include "Component/ClassID.h"
#include "Component/IClient.h"
#include "Component/IUnknown.h"
#include "Component/ServerInfo.h"
#include "Fundus/Export.h"

namespace Component {

namespace Detail {

class FUNDUS_API CComponentHelper {
public:
    // The factory registered under name whose class id matches (null when
    // none; nothing is logged), and in client the owning client for using
    // it, with a reference for the caller:
    //  - a login record goes through the client factory of the class id's
    //    kind (see IClient); refused or no such factory: null and no client;
    //  - ServerInfo::none on a thread with a current user: that user;
    //  - otherwise a client from the kind's client factory, or the
    //    framework's own client, holding a copy of the record.
    static IFactoryUnknown* getComponentFactory(const char* name, const ClassID& classId, const ServerInfo& info,
                                                IClient*& client);

    // Take the caller's reference on what a factory's create answered:
    // the shared instance (host components, top-level object, capability
    // set) or a new object. Null stays null.
    static IUnknown* makeComponentInstance(IUnknown* object);
    static IUnknown* makeComponentObject(IUnknown* object);

    // Makes client the calling thread's current user (null: none).
    static void setAsCurrentUser(IClient* client);

    // Null-safe reference changes; 0 for null.
    static int addRef(IUnknown* object);
    static int release(IUnknown* object);
};

} // namespace Detail

using Detail::CComponentHelper;

} // namespace Component
