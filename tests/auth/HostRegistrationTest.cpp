/*
 * Checks that account components can be added to the host's component table after the others are
 * registered, and then share its whole life cycle. Lookups through the global component registry
 * show what is really registered, while names() shows what the table lists; the test compares both
 * before and after each step. Because the registry is global, the last checks run once the table
 * has been destroyed, to prove it leaves nothing behind.
 */
#include "components/HostComponents.h"
#include "components/auth/HostAccounts.h"

#include "Component/Component.h"
#include "Manager/IUserManager2.h"
#include "Manager/IVantor.h"
#include "SecurityUnit/ITokenCenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace {

// Stands in for the media side with zero inputs and null streams, as this test only needs
// something to build the table with.
class NoInputs : public Host::IMediaInputs {
public:
    int videoInputCount() const override { return 0; }
    int audioInputCount() const override { return 0; }
    Host::CLiveStream* videoStream(int, int) const override { return nullptr; }
    Host::CLiveStream* audioStream(int, int) const override { return nullptr; }
};

// Only the presence of the component is tested: the returned pointer is a temporary that is gone
// when the statement ends, so the lookup keeps no hold on it.
template <class I>
bool found()
{
    return static_cast<bool>(
        Component::getComponentInstance<I>(Component::ClassID::local, Component::ServerInfo::none));
}

bool lists(const std::vector<std::string>& names, const char* name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The account components join the host's one table: registered, listed and
// unregistered with the rest, also when they join after registration.
TEST(HostRegistration, AccountsJoinTheHostComponentTable)
{
    // The random suffix keeps test runs that overlap from sharing a configuration folder.
    const auto folder = std::filesystem::temp_directory_path() / ("flumen-reg-" + std::to_string(std::random_device()()));
    {
        Host::CConfigTables tables;
        ASSERT_EQ(tables.setFolder(folder.string()), 0);
        NoInputs inputs;
        Host::CHostAccounts accounts("TestDevice");
        Host::CHostComponents components(tables, inputs, {});
        // Taken before registerAll, so names() must list the table's entries whether or not they
        // are registered yet.
        const std::vector<std::string> before = components.names();
        EXPECT_TRUE(lists(before, "ConfigManager"));
        EXPECT_TRUE(lists(before, "Vantor"));
        EXPECT_FALSE(lists(before, "UserManager2"));

        components.registerAll();
        EXPECT_TRUE(found<Manager::IVantor>());
        EXPECT_FALSE(found<Manager::IUserManager2>());
        // The table is already registered here, so add must also register the newcomers at once:
        // the lookups below find them without a second registerAll.
        EXPECT_TRUE(components.add(accounts.registrations()));
        EXPECT_FALSE(components.add(accounts.registrations()));  // already in the table
        EXPECT_TRUE(found<Manager::IUserManager2>());
        EXPECT_TRUE(found<SecurityUnit::ITokenCenter>());

        const std::vector<std::string> names = components.names();
        EXPECT_TRUE(lists(names, "UserManager2"));
        EXPECT_TRUE(lists(names, "SecurityUnit::TokenCenter"));
        EXPECT_EQ(std::count(names.begin(), names.end(), "UserManager"), 1);  // two class ids, one name

        components.unregisterAll();
        EXPECT_FALSE(found<Manager::IVantor>());
        EXPECT_FALSE(found<Manager::IUserManager2>());
        EXPECT_FALSE(found<SecurityUnit::ITokenCenter>());
        // A second round must bring back the accounts too, which shows that add put them into the
        // table for good and did not just register them once.
        components.registerAll();
        EXPECT_TRUE(found<Manager::IUserManager2>());
    }
    // Gone with the set.
    EXPECT_FALSE(found<Manager::IVantor>());
    EXPECT_FALSE(found<Manager::IUserManager2>());
    // The error_code overload reports a failed removal instead of throwing, so leftover files
    // cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

} // namespace
