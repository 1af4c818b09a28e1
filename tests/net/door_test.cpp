// The host's door: connections that are not yet machines of the run, and
// page requests per address.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door.h"

namespace {

using net::Door;
using net::Rate;
using std::chrono::milliseconds;

struct Crowd {
    Door door{Door::Limits{6, 3}};
    std::vector<Door::Ticket> evicted;
    std::optional<Door::Ticket> come(const std::string& key) {
        return door.arrive(key, [this](Door::Ticket t) { evicted.push_back(t); });
    }
};

TEST(Door, ACrowdedAddressMakesWayForItsNewestFromItsOldest) {
    Crowd c;
    const auto a1 = c.come("10.0.0.1"), a2 = c.come("10.0.0.1"), a3 = c.come("10.0.0.1");
    const auto b1 = c.come("10.0.0.2");
    ASSERT_TRUE(a1 && a2 && a3 && b1);
    EXPECT_TRUE(c.evicted.empty());
    // A fourth from the first address pushes out its own oldest, not b's.
    const auto a4 = c.come("10.0.0.1");
    ASSERT_TRUE(a4);
    EXPECT_EQ(c.evicted, std::vector<Door::Ticket>{*a1});
    EXPECT_EQ(c.door.count("10.0.0.1"), 3);
    EXPECT_EQ(c.door.count("10.0.0.2"), 1);
    // One that left makes room without pushing anyone.
    c.door.leave(*a2);
    c.evicted.clear();
    ASSERT_TRUE(c.come("10.0.0.1"));
    EXPECT_TRUE(c.evicted.empty());
}

TEST(Door, WhenAllIsFullTheOldestIdleGoesAndBusyOnesStay) {
    Crowd c;
    std::vector<Door::Ticket> t;
    for (const char* key : {"a", "b", "c", "d", "e", "f"}) t.push_back(*c.come(key));
    c.door.busy(t[0], true);  // sending a page
    ASSERT_TRUE(c.come("g"));
    EXPECT_EQ(c.evicted, std::vector<Door::Ticket>{t[1]});
    EXPECT_EQ(c.door.count(), 6);
    // Every one busy: the newcomer is the one turned away.
    Crowd full;
    for (const char* key : {"a", "a", "a"}) full.door.busy(*full.come(key), true);
    EXPECT_EQ(full.come("a"), std::nullopt);
    EXPECT_TRUE(full.evicted.empty());
    EXPECT_EQ(full.door.count("a"), 3);
}

TEST(Door, AFloodOfIdleConnectionsNeverGrowsPastTheBounds) {
    Crowd c;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(c.come("10.0.0." + std::to_string(i % 7)));
        ASSERT_LE(c.door.count(), 6);
    }
    EXPECT_EQ(c.evicted.size(), 1000u - 6u);
}

TEST(Rate, ABurstThenSoManyASecondPerAddress) {
    Rate rate(10, 5, 100);
    const auto t0 = Rate::Clock::now();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rate.take("a", t0)) << i;
    EXPECT_FALSE(rate.take("a", t0));
    EXPECT_TRUE(rate.take("b", t0));  // each address its own
    EXPECT_FALSE(rate.take("a", t0 + milliseconds(99)));
    EXPECT_TRUE(rate.take("a", t0 + milliseconds(100)));
    EXPECT_FALSE(rate.take("a", t0 + milliseconds(100)));
    // Refilled to the burst, no more.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rate.take("a", t0 + milliseconds(60000))) << i;
    EXPECT_FALSE(rate.take("a", t0 + milliseconds(60000)));
}

TEST(Rate, ManyAddressesCannotFreeAnExhaustedOne) {
    Rate rate(1, 3, 8);
    const auto t0 = Rate::Clock::now();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(rate.take("greedy", t0));
    ASSERT_FALSE(rate.take("greedy", t0));
    for (int i = 0; i < 500; ++i) {
        rate.take("other" + std::to_string(i), t0);
        ASSERT_LE(rate.size(), 8u);
    }
    EXPECT_FALSE(rate.take("greedy", t0)) << "pushed out of the table and come back fresh";
}

}  // namespace
