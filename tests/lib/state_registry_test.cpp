/*
 * Checks that a state registry is keyed by exact type: a missing type yields null, manage()
 * refuses a second value and keeps the first, and manage_at_assembly() ends the process on a
 * repeat.
 */
#include <gtest/gtest.h>

#include "lib/state_registry.hpp"

using namespace korvale;

namespace {
// One template gives the tests distinct types, Slot<int> and Slot<long>.
template <class T>
struct Slot {
    T value;
};
}  // namespace

TEST(StateRegistry, KeepsTheFirstValueOfEachExactType) {
    StateRegistry r;
    EXPECT_EQ(r.get<Slot<int>>(), nullptr);
    EXPECT_TRUE(r.manage(std::make_shared<Slot<int>>(Slot<int>{1})));
    EXPECT_FALSE(r.manage(std::make_shared<Slot<int>>(Slot<int>{2})));
    EXPECT_EQ(r.get<Slot<int>>()->value, 1);
    // A different type parameter is an unrelated state.
    EXPECT_EQ(r.get<Slot<long>>(), nullptr);
    EXPECT_TRUE(r.manage(std::make_shared<Slot<long>>(Slot<long>{3})));
}

TEST(StateRegistryDeathTest, RegisteringATypeTwiceAtAssemblyIsFatal) {
    StateRegistry r;
    r.manage_at_assembly(std::make_shared<Slot<int>>());
    EXPECT_DEATH(r.manage_at_assembly(std::make_shared<Slot<int>>()),
                 "state for type '.*Slot<int>' is already being managed");
}
