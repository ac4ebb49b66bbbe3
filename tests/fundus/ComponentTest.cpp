#include "Component/Component.h"
#include "Fundus/Error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace Component;

// A test interface with an extra create form, as the library's interfaces have.
class IGreeter : public IUnknown {
public:
    class IFactory : public IFactoryUnknown {
    public:
        static const char* iid() { return "Test.Greeter"; }
        using IFactoryUnknown::create;
        virtual IUnknown* create(int base) = 0;
    };
    virtual int greet() = 0;
};

std::atomic<int> destroyed{0};

class CGreeter : public IGreeter {
public:
    explicit CGreeter(int value) : m_value(value) {}
    void destroy() override
    {
        ++destroyed;
        delete this;
    }
    Fundus::CVersion getVersion() override { return {"CGreeter", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026"}; }
    int greet() override
    {
        seenUser = IClient::getCurrentUserID();
        return m_value;
    }
    int seenUser = -1;

private:
    int m_value;
};

class CGreeterFactory : public IGreeter::IFactory {
public:
    CGreeterFactory(const char* classId, int value) : m_classId(classId), m_value(value) {}
    ~CGreeterFactory() override { unregisterFactory(IGreeter::IFactory::iid()); }
    const char* getClassID() override { return m_classId; }
    IUnknown* create() override { return new CGreeter(m_value); }
    IUnknown* create(int base) override { return new CGreeter(base + m_value); }

private:
    const char* m_classId;
    int m_value;
};

// A once-per-process component: empty destroy.
class CSingleton : public IGreeter {
public:
    void destroy() override { ++destroyCalls; }
    Fundus::CVersion getVersion() override { return {"CSingleton", 1, 0, 0, "", "Mar 10 2026"}; }
    int greet() override { return 7; }
    int destroyCalls = 0;
};

class CSingletonFactory : public IGreeter::IFactory {
public:
    const char* getClassID() override { return "Single"; }
    IUnknown* create() override { return &instance; }
    IUnknown* create(int) override { return &instance; }
    CSingleton instance;
};

TEST(ComponentTest, LookUpByNameAndClassId)
{
    CGreeterFactory local("Local", 1), other("Other", 2);
    ASSERT_TRUE(local.registerFactory(IGreeter::IFactory::iid()));
    ASSERT_TRUE(other.registerFactory(IGreeter::IFactory::iid()));

    auto a = createComponentObject<IGreeter>(IGreeter::IFactory::iid(), ClassID::local);
    auto b = createComponentObject<IGreeter>(nullptr, "Other", 40);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->greet(), 1);
    EXPECT_EQ(b->greet(), 42); // the create form with an argument

    // Absent: an empty pointer, no factory, a last error.
    Fundus::setLastError(0);
    EXPECT_FALSE(createComponentObject<IGreeter>(nullptr, "Missing"));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errComponentAbsent);
    EXPECT_FALSE(getComponentInstance<IGreeter>("Local.Other", ServerInfo::none));

    IClient* client = reinterpret_cast<IClient*>(1);
    EXPECT_EQ(CComponentHelper::getComponentFactory("No.Such.Name", ClassID::local, ServerInfo::none, client),
              nullptr);
    EXPECT_EQ(client, nullptr);

    EXPECT_TRUE(other.unregisterFactory(IGreeter::IFactory::iid()));
    EXPECT_FALSE(createComponentObject<IGreeter>(nullptr, "Other"));
    EXPECT_FALSE(other.unregisterFactory(IGreeter::IFactory::iid()));
}

TEST(ComponentTest, DuplicateNameAndClassIdIsKeptBehind)
{
    CGreeterFactory first("Local", 1);
    first.registerFactory(IGreeter::IFactory::iid());
    {
        CGreeterFactory second("Local", 2);
        EXPECT_TRUE(second.registerFactory(IGreeter::IFactory::iid()));
        EXPECT_EQ(createComponentObject<IGreeter>(nullptr, ClassID::local)->greet(), 1);
        first.unregisterFactory(IGreeter::IFactory::iid());
        EXPECT_EQ(createComponentObject<IGreeter>(nullptr, ClassID::local)->greet(), 2);
    }
    // A destroyed factory is never answered.
    EXPECT_FALSE(createComponentObject<IGreeter>(nullptr, ClassID::local));
}

TEST(ComponentTest, ReferencesAndDestroy)
{
    CGreeterFactory factory("Local", 5);
    factory.registerFactory(IGreeter::IFactory::iid());
    destroyed = 0;
    {
        TComPtr<IGreeter> ptr = createComponentObject<IGreeter>(nullptr, ClassID::local);
        ASSERT_TRUE(ptr);
        EXPECT_EQ(ptr.get()->getRefCount(), 1);
        ASSERT_NE(ptr.getClient(), nullptr);
        EXPECT_EQ(ptr.getClient()->getRefCount(), 1);
        {
            TComPtr<IGreeter> copy = ptr;
            EXPECT_EQ(ptr.get()->getRefCount(), 2);
            EXPECT_EQ(ptr.getClient()->getRefCount(), 2);
        }
        EXPECT_EQ(ptr.get()->getRefCount(), 1);
        TComPtr<IGreeter> moved = std::move(ptr);
        EXPECT_FALSE(ptr);
        EXPECT_EQ(destroyed, 0);
    }
    EXPECT_EQ(destroyed, 1); // the last release called destroy

    EXPECT_EQ(CComponentHelper::addRef(nullptr), 0);
    EXPECT_EQ(CComponentHelper::release(nullptr), 0);

    // A shared instance: the same object each time, destroy (empty) at the
    // last release, alive again for the next user.
    CSingletonFactory single;
    single.registerFactory(IGreeter::IFactory::iid());
    {
        auto a = getComponentInstance<IGreeter>("Single", ServerInfo::none);
        auto b = getComponentInstance<IGreeter>("Single", ServerInfo::none, 3);
        ASSERT_TRUE(a);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_EQ(a.get()->getRefCount(), 2);
    }
    EXPECT_EQ(single.instance.destroyCalls, 1);
    EXPECT_EQ(getComponentInstance<IGreeter>("Single", ServerInfo::none)->greet(), 7);
    factory.unregisterFactory(IGreeter::IFactory::iid());
}

TEST(ComponentTest, CallsRunAsTheOwningClient)
{
    CGreeterFactory factory("Local", 1);
    factory.registerFactory(IGreeter::IFactory::iid());
    auto a = createComponentObject<IGreeter>(nullptr, ClassID::local);
    auto b = createComponentObject<IGreeter>(nullptr, ClassID::local);
    ASSERT_TRUE(a && b);
    int idA = a.getClient()->getUserID();
    int idB = b.getClient()->getUserID();
    EXPECT_NE(idA, 0);
    EXPECT_NE(idA, idB);

    a->greet();
    EXPECT_EQ(static_cast<CGreeter*>(a.get())->seenUser, idA);
    b->greet();
    EXPECT_EQ(static_cast<CGreeter*>(b.get())->seenUser, idB);

    // The current user is per thread.
    int otherThreadUser = -1;
    std::thread([&] { otherThreadUser = IClient::getCurrentUserID(); }).join();
    EXPECT_EQ(otherThreadUser, 0);

    // A user id finds its client while someone holds it, never after.
    IClient* found = IClient::IFactory::instance(idA);
    EXPECT_EQ(found, a.getClient());
    CComponentHelper::release(found);
    a.reset();
    EXPECT_EQ(IClient::IFactory::instance(idA), nullptr);
    factory.unregisterFactory(IGreeter::IFactory::iid());
}

// A client supplier that checks logins against one account.
class CCheckingClient : public IClient {
public:
    void destroy() override { delete this; }
    Fundus::CVersion getVersion() override { return {"CCheckingClient", 1, 0, 0, "$Rev$", "Mar 10 2026"}; }
    bool checkAuthorityString(const char* right) override { return std::strcmp(right, "Monitor_01") == 0; }
};

class CCheckingClientFactory : public IClient::IFactory {
public:
    explicit CCheckingClientFactory(const char* classId) : m_classId(classId) {}
    ~CCheckingClientFactory() override { unregisterFactory(iid()); }
    const char* getClassID() override { return m_classId; }
    IUnknown* create() override { return new CCheckingClient; }
    IClient* login(const ServerInfo& info) override
    {
        if (!info.isLogin())
            return new CCheckingClient;
        if (info.userName && std::strcmp(info.userName, "admin") == 0 && info.password &&
            std::strcmp(info.password, "secret") == 0)
            return new CCheckingClient;
        Fundus::setLastError(Fundus::errAccountBlocked);
        return nullptr;
    }

private:
    const char* m_classId;
};

ServerInfo loginRecord(const char* user, const char* password)
{
    ServerInfo info{};
    info.userName = user;
    info.password = password;
    info.clientType = "RtspClient";
    info.passwordType = "Plain";
    return info;
}

TEST(ComponentTest, LookUpWithLoginRecordIsTheLogin)
{
    CGreeterFactory factory("Local", 1);
    factory.registerFactory(IGreeter::IFactory::iid());

    // No client supplier: nobody can check the password, so no login.
    Fundus::setLastError(0);
    EXPECT_FALSE(getComponentInstance<IGreeter>(ClassID::local, loginRecord("admin", "secret")));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errAccountsNotReady);

    CCheckingClientFactory supplier("Local");
    supplier.registerFactory(IClient::IFactory::iid());
    Fundus::setLastError(0);
    EXPECT_FALSE(getComponentInstance<IGreeter>(ClassID::local, loginRecord("admin", "wrong")));
    EXPECT_EQ(Fundus::getLastError(), Fundus::errAccountBlocked);

    auto ptr = getComponentInstance<IGreeter>(ClassID::local, loginRecord("admin", "secret"));
    ASSERT_TRUE(ptr);
    EXPECT_TRUE(ptr.getClient()->checkAuthorityString("Monitor_01"));
    EXPECT_FALSE(ptr.getClient()->checkAuthorityString("Replay_01"));
    ServerInfo kept{};
    ptr.getClient()->getServerInfo(kept);
    EXPECT_STREQ(kept.userName, "admin");
    EXPECT_STREQ(kept.clientType, "RtspClient");
    factory.unregisterFactory(IGreeter::IFactory::iid());
}

TEST(ComponentTest, ClassIdKindPicksTheClientSupplierAndRecordIsCopied)
{
    CGreeterFactory factory("Rtsp.MediaRealStream", 9);
    factory.registerFactory(IGreeter::IFactory::iid());
    CCheckingClientFactory rtspClients("Rtsp");
    rtspClients.registerFactory(IClient::IFactory::iid());

    char address[] = "192.0.2.10";
    ServerInfo device{};
    device.address = address;
    device.port = 554;
    device.userName = "viewer";
    device.loginWord = 2000;

    auto ptr = getComponentInstance<IGreeter>("Rtsp.MediaRealStream", device);
    ASSERT_TRUE(ptr);
    EXPECT_NE(dynamic_cast<CCheckingClient*>(ptr.getClient()), nullptr);

    std::strcpy(address, "xxxxxxxxxx"); // the caller's texts may change or go
    ptr->greet();
    IClient* current = IClient::IFactory::instance(IClient::getCurrentUserID());
    ASSERT_EQ(current, ptr.getClient());
    ServerInfo info{};
    ASSERT_TRUE(current->getServerInfo(info));
    EXPECT_STREQ(info.address, "192.0.2.10");
    EXPECT_EQ(info.port, 554);
    EXPECT_EQ(info.loginWord, 2000);
    CComponentHelper::release(current);
    factory.unregisterFactory(IGreeter::IFactory::iid());
}

struct StreamKey {
    std::string url;
    bool operator==(const StreamKey&) const = default;
};

class CSharedStream : public IGreeter {
public:
    explicit CSharedStream(std::string url) : m_key{std::move(url)} {}
    void destroy() override
    {
        ++destroyed;
        delete this;
    }
    Fundus::CVersion getVersion() override { return {"CSharedStream", 1, 0, 0, "$Rev: 0 $", "Mar 10 2026"}; }
    int greet() override { return 0; }
    const StreamKey& getKey() const { return m_key; }

private:
    StreamKey m_key;
};

// The pattern of a shared-source factory: lock, find, else create + insert.
IUnknown* sharedStream(Detail::CObjectTable& table, const std::string& url)
{
    table.lock();
    IUnknown* found = table.find(Detail::key_wrapper<CSharedStream, StreamKey>(StreamKey{url}));
    if (!found) {
        found = new CSharedStream(url);
        table.insert(found);
    }
    table.unlock();
    return found;
}

TEST(ComponentTest, ObjectTableSharesLiveObjectsOnly)
{
    Detail::CObjectTable table;
    destroyed = 0;
    {
        TComPtr<IGreeter> a(dynamic_cast<IGreeter*>(CComponentHelper::makeComponentInstance(sharedStream(table, "u1"))),
                            nullptr);
        TComPtr<IGreeter> b(dynamic_cast<IGreeter*>(CComponentHelper::makeComponentInstance(sharedStream(table, "u1"))),
                            nullptr);
        TComPtr<IGreeter> c(dynamic_cast<IGreeter*>(CComponentHelper::makeComponentInstance(sharedStream(table, "u2"))),
                            nullptr);
        EXPECT_EQ(a.get(), b.get());
        EXPECT_NE(a.get(), c.get());
        EXPECT_EQ(a.get()->getRefCount(), 2);
        EXPECT_EQ(table.size(), 2);
    }
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(table.size(), 0);

    // Many threads asking for one key while holders come and go: never a
    // dead object, and while one holder stays, always the same one.
    IUnknown* keeper = CComponentHelper::makeComponentInstance(sharedStream(table, "busy"));
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                IUnknown* object = CComponentHelper::makeComponentInstance(sharedStream(table, "busy"));
                IUnknown* other = CComponentHelper::makeComponentInstance(sharedStream(table, "churn"));
                if (object != keeper)
                    ++mismatches;
                CComponentHelper::release(other);
                CComponentHelper::release(object);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(keeper->getRefCount(), 1);
    CComponentHelper::release(keeper);
    EXPECT_EQ(table.size(), 0);
}

TEST(ComponentTest, RegisterOnceAndUnregisterAtExit)
{
    CGreeterFactory factory("Local", 3);
    EXPECT_TRUE(registerFactoryOnce(factory, IGreeter::IFactory::iid()));
    EXPECT_FALSE(registerFactoryOnce(factory, IGreeter::IFactory::iid()));
    EXPECT_TRUE(createComponentObject<IGreeter>(nullptr, ClassID::local));
    unregisterExitFactories();
    EXPECT_FALSE(createComponentObject<IGreeter>(nullptr, ClassID::local));
}

// At process exit the registration made through registerFactoryOnce is gone
// before handlers installed earlier run.
CGreeterFactory& exitFactory()
{
    static CGreeterFactory factory("Local", 4);
    return factory;
}

void checkUnregistered()
{
    IClient* client = nullptr;
    bool present =
        CComponentHelper::getComponentFactory(IGreeter::IFactory::iid(), ClassID::local, ServerInfo::none, client);
    CComponentHelper::release(client);
    std::_Exit(present ? 4 : 3);
}

TEST(ComponentDeathTest, ExitHandlerUnregisters)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            exitFactory();
            std::atexit(&checkUnregistered);
            registerFactoryOnce(exitFactory(), IGreeter::IFactory::iid());
            std::exit(0);
        },
        testing::ExitedWithCode(3), "");
}

} // namespace

namespace {

TEST(ComponentTest, ClientOfAUserId)
{
    CGreeterFactory factory("Local", 1);
    factory.registerFactory(IGreeter::IFactory::iid());
    auto greeter = createComponentObject<IGreeter>(nullptr, ClassID::local);
    ASSERT_TRUE(greeter);
    const int id = greeter.getClient()->getUserID();
    {
        auto client = getComponentInstance<IClient>(ClassID::local, ServerInfo::none, id);
        ASSERT_TRUE(client);
        EXPECT_EQ(client.get(), greeter.getClient());
        EXPECT_EQ(greeter.getClient()->getRefCount(), 3);
    }
    EXPECT_EQ(greeter.getClient()->getRefCount(), 1);
    EXPECT_FALSE(getComponentInstance<IClient>(ClassID::local, ServerInfo::none, 0));
    factory.unregisterFactory(IGreeter::IFactory::iid());
}

} // namespace
