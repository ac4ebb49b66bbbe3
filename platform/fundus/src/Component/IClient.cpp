#include "Component/IClient.h"
#include "Component/ObjectTable.h"
#include "ComponentInternal.h"
#include "Fundus/Error.h"

#include <climits>
#include <cstring>
#include <map>

namespace Component {

namespace Detail {

// Live clients by user id. A client leaves the table with its last
// release (under the table's lock), so instance(id) never answers a dying
// client.
class CClientRegistry {
public:
    static CClientRegistry& get()
    {
        static CClientRegistry* instance = new CClientRegistry; // never destroyed
        return *instance;
    }

    // Gives the client a user id (once), a copy of the record (once) and a
    // place in the table.
    void bind(IClient* client, const ServerInfo* info)
    {
        m_table.lock();
        if (client->m_userId == 0) {
            client->m_userId = nextId();
            m_byId[client->m_userId] = client;
        }
        if (!client->m_record && info)
            client->m_record = copyRecord(*info);
        m_table.insertQuietly(client); // false when already inside
        m_table.unlock();
    }

    IClient* instance(int userId)
    {
        if (userId == 0)
            return nullptr;
        m_table.lock();
        IClient* client = nullptr;
        auto found = m_byId.find(userId);
        if (found != m_byId.end() && found->second->getRefCount() > 0) {
            client = found->second;
            client->addRef();
        }
        m_table.unlock();
        return client;
    }

    void forget(IClient* client)
    {
        m_table.lock();
        auto found = m_byId.find(client->m_userId);
        if (found != m_byId.end() && found->second == client)
            m_byId.erase(found);
        m_table.unlock();
    }

private:
    int nextId()
    {
        // 31-bit ids, skipping those still in use after a wrap.
        do {
            m_lastId = m_lastId == INT_MAX ? 1 : m_lastId + 1;
        } while (m_byId.count(m_lastId));
        return m_lastId;
    }

    static std::shared_ptr<const LoginRecord> copyRecord(const ServerInfo& info)
    {
        auto record = std::make_shared<LoginRecord>();
        record->info = info;
        const char* ServerInfo::*texts[] = {&ServerInfo::address,       &ServerInfo::userName,
                                            &ServerInfo::password,      &ServerInfo::random,
                                            &ServerInfo::clientType,    &ServerInfo::clientAddress,
                                            &ServerInfo::loginProtocol, &ServerInfo::authorityInfo,
                                            &ServerInfo::passwordType};
        for (size_t i = 0; i < std::size(texts); ++i) {
            if (const char* text = info.*texts[i]) {
                record->texts[i] = text;
                record->info.*texts[i] = record->texts[i].c_str();
            }
        }
        return record;
    }

    CObjectTable m_table;
    std::map<int, IClient*> m_byId;
    int m_lastId = 0;
};

namespace {

thread_local int currentUserId = 0;

// The framework's own client: an identity without rights of its own.
class CFrameworkClient : public IClient {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return Fundus::CVersion("CComponentClient", 1, 0, 0, "$Rev$", "Mar 10 2026"); }
};

bool isNone(const ServerInfo& info)
{
    static const unsigned char zero[sizeof(ServerInfo)] = {};
    return std::memcmp(&info, zero, sizeof info) == 0;
}

// "Rtsp.MediaRealStream" -> "Rtsp"; local -> "Local".
std::string clientKind(const ClassID& classId)
{
    std::string kind = classId.name();
    size_t dot = kind.find('.');
    if (dot != std::string::npos)
        kind.resize(dot);
    return kind;
}

} // namespace

IClient* obtainClient(const ClassID& classId, const ServerInfo& info)
{
    const std::string kind = clientKind(classId);
    auto* supplier = dynamic_cast<IClient::IFactory*>(findFactory(IClient::IFactory::iid(), ClassID(kind.c_str())));
    IClient* client = nullptr;
    if (supplier) {
        client = supplier->login(info);
        if (!client)
            return nullptr;
    } else if (info.isLogin()) {
        // Nobody can check this password: no account store.
        Fundus::setLastError(Fundus::errAccountsNotReady);
        return nullptr;
    } else {
        client = new CFrameworkClient;
    }
    CClientRegistry::get().bind(client, isNone(info) ? nullptr : &info);
    client->addRef();
    return client;
}

void setCurrentUser(IClient* client)
{
    if (client && client->getUserID() == 0)
        CClientRegistry::get().bind(client, nullptr);
    currentUserId = client ? client->getUserID() : 0;
}

} // namespace Detail

const char* IClient::IFactory::iid()
{
    return "Component::IClient";
}

IClient::IFactory::~IFactory() = default;

IClient* IClient::IFactory::login(const ServerInfo& info)
{
    if (info.isLogin()) {
        Fundus::setLastError(Fundus::errAccountsNotReady);
        return nullptr;
    }
    IUnknown* made = create();
    IClient* client = dynamic_cast<IClient*>(made);
    if (!client && made) {
        made->addRef();
        made->release();
    }
    return client;
}

IClient* IClient::IFactory::instance(int userId)
{
    return Detail::CClientRegistry::get().instance(userId);
}

IClient::IClient() = default;

IClient::~IClient()
{
    if (m_userId != 0)
        Detail::CClientRegistry::get().forget(this);
}

bool IClient::isAdminUser()
{
    return false;
}

bool IClient::isValid()
{
    return true;
}

bool IClient::isLoggedIn()
{
    return m_record && m_record->info.isLogin();
}

bool IClient::getClientID(int& id)
{
    id = m_userId;
    return true;
}

bool IClient::getCurrentTime(Fundus::CTime& time)
{
    time = Fundus::CTime::getCurrentTime();
    return true;
}

bool IClient::setCurrentTime(const Fundus::CTime&)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::loginAgain()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::checkAuthorityString(const char*)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::loginFirst()
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::getChallenge(std::string&)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::attachStatusProc(StatusProc)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::detachStatusProc(StatusProc)
{
    Fundus::setLastError(Fundus::errReserved);
    return false;
}

bool IClient::getServerInfo(ServerInfo& info) const
{
    info = m_record ? m_record->info : ServerInfo::none;
    return true;
}

int IClient::getCurrentUserID()
{
    return Detail::currentUserId;
}

} // namespace Component
