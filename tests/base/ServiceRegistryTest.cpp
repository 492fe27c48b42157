/*
 * Checks the three ways to register a service by type: a ready object, one built at its first
 * lookup and kept, and a new one for each lookup. A construction counter shows when building
 * happens, and pointer comparison shows whether two lookups share an object. The registry is a
 * single shared instance, so the fixture empties it before each test.
 */
#include "base/ServiceRegistry.h"

#include <gtest/gtest.h>

namespace zelvo {
namespace {

struct Counted {
    // Shared by the whole process, so it has to go back to 0 before each test for the expected
    // counts to hold.
    static inline int built = 0;
    Counted() { ++built; }
};
struct Other {};
struct Eager {
    int value = 7;
};

class ServiceRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Without this, entries registered by an earlier test would still be found, and the checks
        // for unregistered types would depend on the test order.
        ServiceRegistry::instance().reset();
        Counted::built = 0;
    }
    ServiceRegistry& registry = ServiceRegistry::instance();
};

TEST_F(ServiceRegistryTest, EagerReturnsTheRegisteredObject)
{
    auto object = std::make_shared<Eager>();
    registry.registerEager<Eager>(object);
    EXPECT_EQ(registry.get<Eager>().get(), object.get());
    EXPECT_EQ(registry.get<Eager>()->value, 7);
}

TEST_F(ServiceRegistryTest, LazyIsBuiltAtFirstLookupAndKept)
{
    registry.registerLazy<Counted>([] { return std::make_shared<Counted>(); });
    EXPECT_EQ(Counted::built, 0) << "registration must not build the service";
    auto first = registry.get<Counted>();
    EXPECT_EQ(Counted::built, 1);
    auto second = registry.get<Counted>();
    EXPECT_EQ(Counted::built, 1);
    EXPECT_EQ(first.get(), second.get());
}

TEST_F(ServiceRegistryTest, FactoryBuildsANewObjectOnEveryLookup)
{
    registry.registerFactory<Counted>([] { return std::make_shared<Counted>(); });
    auto first = registry.get<Counted>();
    auto second = registry.get<Counted>();
    EXPECT_EQ(Counted::built, 2);
    EXPECT_NE(first.get(), second.get());
}

// The factory calls get() while another get() is running, so a lookup must be able to nest inside
// a lookup.
TEST_F(ServiceRegistryTest, LazyFactoryMayLookUpOtherServices)
{
    registry.registerEager<Eager>(std::make_shared<Eager>());
    registry.registerLazy<Other>([this] {
        EXPECT_EQ(registry.get<Eager>()->value, 7);
        return std::make_shared<Other>();
    });
    EXPECT_NE(registry.get<Other>(), nullptr);
}

TEST_F(ServiceRegistryTest, RegisteringAgainReplacesTheEntry)
{
    registry.registerFactory<Counted>([] { return std::make_shared<Counted>(); });
    auto kept = std::make_shared<Counted>();
    registry.registerEager<Counted>(kept);
    // Two lookups returning the same object show that the factory is gone, since it would build a
    // new one each time.
    EXPECT_EQ(registry.get<Counted>().get(), kept.get());
    EXPECT_EQ(registry.get<Counted>().get(), kept.get());
}

// existing() returns null wherever get() would have to build something, so a caller can ask for a
// service without starting it.
TEST_F(ServiceRegistryTest, ExistingNeverBuildsAService)
{
    EXPECT_EQ(registry.existing<Counted>(), nullptr) << "unregistered";
    registry.registerLazy<Counted>([] { return std::make_shared<Counted>(); });
    EXPECT_EQ(registry.existing<Counted>(), nullptr) << "lazy, not yet looked up";
    EXPECT_EQ(Counted::built, 0);
    auto built = registry.get<Counted>();
    EXPECT_EQ(registry.existing<Counted>().get(), built.get());

    registry.registerFactory<Other>([] { return std::make_shared<Other>(); });
    EXPECT_EQ(registry.existing<Other>(), nullptr) << "a factory has no one object";

    auto eager = std::make_shared<Eager>();
    registry.registerEager<Eager>(eager);
    EXPECT_EQ(registry.existing<Eager>().get(), eager.get());
}

using ServiceRegistryDeathTest = ServiceRegistryTest;

TEST_F(ServiceRegistryDeathTest, LookupOfAnUnregisteredTypeIsAProgrammingError)
{
    // In this style the child process runs the test again from its start instead of going on from
    // a fork, which is more reliable when threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FALSE(registry.isRegistered<Other>());
    EXPECT_DEATH(registry.get<Other>(), "no service registered");
}

} // namespace
} // namespace zelvo
