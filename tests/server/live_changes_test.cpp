// Waits for news, kept per service: a change wakes only the waits of its own service that its
// scope reaches, a service holds no more waits than its cap, and woken waits answer in a line.
#include "live_changes.hpp"
#include "wake_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace torvane;

namespace {

LiveWait wait_in(const std::string& church, std::int64_t rev) {
    LiveWait wait;
    wait.church = church;
    wait.rev = rev;
    wait.scope.everything = true;
    return wait;
}

} // namespace

TEST(LiveChanges, AChangeWakesOnlyTheWaitsOfItsService) {
    LiveChanges live;
    std::vector<std::string> woken;
    auto a = live.wait(wait_in("a", 5), [&] { woken.push_back("a"); });
    auto b = live.wait(wait_in("b", 5), [&] { woken.push_back("b"); });
    ASSERT_TRUE(a && b);
    EXPECT_EQ(live.waiting(), 2u);
    live.deliver(ChangeNote{"a", 6, {}});
    EXPECT_EQ(woken, std::vector<std::string>{"a"});
    EXPECT_EQ(live.waiting(), 1u);
    // News that names no service reaches every one.
    live.deliver(ChangeNote::anything());
    EXPECT_EQ(woken, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(live.waiting(), 0u);
}

// An account stopped between the moment a request read its token and the moment its wait
// registers: that news (of unknown revision) came before the wait, which must wake at once.
TEST(LiveChanges, AWaitHearsNewsOfUnknownRevisionThatCameWhileItsRequestRan) {
    LiveChanges live;
    LiveWait begun = wait_in("a", 5);
    begun.looks = live.looks();
    live.deliver(ChangeNote::anything("a"));
    int woken = 0;
    auto late = live.wait(begun, [&] { ++woken; });
    EXPECT_EQ(woken, 1);
    // A request that began after it waits as usual.
    LiveWait fresh = wait_in("a", 5);
    fresh.looks = live.looks();
    auto waiting = live.wait(fresh, [&] { ++woken; });
    EXPECT_EQ(woken, 1);
    EXPECT_EQ(live.waiting(), 1u);
}

TEST(LiveChanges, AServiceHoldsNoMoreWaitsThanItsCap) {
    LiveChanges live(2);
    int woken = 0;
    auto first = live.wait(wait_in("a", 5), [&] { ++woken; });
    auto second = live.wait(wait_in("a", 5), [&] { ++woken; });
    auto third = live.wait(wait_in("a", 5), [&] { ++woken; });
    auto other = live.wait(wait_in("b", 5), [&] { ++woken; });
    EXPECT_TRUE(first && second && other);
    EXPECT_FALSE(third);
    EXPECT_EQ(live.waiting(), 3u);
    // A wait given up makes room.
    first.reset();
    EXPECT_TRUE(live.wait(wait_in("a", 5), [&] { ++woken; }));
    EXPECT_EQ(woken, 0);
}

TEST(WakeLine, RunsAtMostItsNumberAtOnceAndTheRestInTurn) {
    WakeLine line(2);
    std::vector<int> ran;
    for (int each = 0; each < 5; ++each)
        line.enter([&ran, each] { ran.push_back(each); });
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));
    line.done();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    line.done();
    line.done();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4}));
    line.done();
    line.done();
    // Every turn is free again.
    line.enter([&ran] { ran.push_back(5); });
    line.enter([&ran] { ran.push_back(6); });
    EXPECT_EQ(ran.size(), 7u);
}
