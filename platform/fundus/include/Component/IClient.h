#pragma once

#include <memory>
#include <string>

#include "Component/IUnknown.h"
#include "Component/ServerInfo.h"
#include "Fundus/Export.h"
#include "Fundus/Function.h"
#include "Fundus/Time.h"

namespace Component {

namespace Detail {
struct LoginRecord;
class CClientRegistry;
}

// The identity a component is used under ("the current user").
//
// Each client the framework hands out carries a user id (from 1) and a copy
// of the record it was obtained with (login or remote-server information),
// answered by getServerInfo. setAsCurrentUser makes a client current for
// the calling thread; getCurrentUserID and IFactory::instance find it again.
//
// Hosts and libraries may supply their own clients through a client factory
// registered under IClient::IFactory::iid(): component lookups whose class id
// starts with that factory's class id (up to the first '.') get their owning
// client from it ("Rtsp.MediaRealStream" -> the "Rtsp" client factory,
// ClassID::local and "Local.SHA-1" -> "Local"). A lookup with a login record
// (ServerInfo::isLogin) is refused unless such a factory accepts the login.
class FUNDUS_API IClient : public IUnknown {
public:
    using StatusProc = Fundus::TFunction2<void, int, int>;

    class FUNDUS_API IFactory : public IFactoryUnknown {
    public:
        // The component name client factories register under.
        static const char* iid();
        ~IFactory() override;

        // The client for a lookup with this record. The default creates one
        // (create()) and accepts any record that is not a login. A factory
        // that checks logins answers null for refused ones and sets the last
        // error (0x10030016 accounts not ready, 0x10030011 account blocked).
        virtual IClient* login(const ServerInfo& info);

        // The live client of a user id with a reference for the caller (give
        // it back with release), or null.
        static IClient* instance(int userId);
    };

    IClient();
    ~IClient() override;

    // Client-specific questions; a client supplier answers them its way.
    virtual bool isAdminUser();
    virtual bool isValid();
    virtual bool isLoggedIn();
    virtual bool getClientID(int& id);

    // Framework bodies.
    virtual bool getCurrentTime(Fundus::CTime& time);
    virtual bool setCurrentTime(const Fundus::CTime& time);
    virtual bool loginAgain();
    // The framework knows no rights: false (last error 0x10030010) unless a
    // client supplier answers.
    virtual bool checkAuthorityString(const char* right);
    virtual bool loginFirst();
    virtual bool getChallenge(std::string& challenge);
    virtual bool attachStatusProc(StatusProc proc);
    virtual bool detachStatusProc(StatusProc proc);

    // The record this client was obtained with (texts owned by the client,
    // valid while it lives); ServerInfo::none when it has none. Always true.
    bool getServerInfo(ServerInfo& info) const;
    int getUserID() const { return m_userId; }

    // The calling thread's current user id, 0 when none.
    static int getCurrentUserID();

private:
    friend class Detail::CClientRegistry;

    int m_userId = 0;
    std::shared_ptr<const Detail::LoginRecord> m_record;
};

} // namespace Component
