// The hashing gate: a bounded line, and each caller's share of it.
#include "hash_gate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace torvane {
namespace {

TEST(HashGate, OneCallerHoldsAtMostItsShare) {
    // One plus three gives four places, so the refusals below come from the share of one, not from
    // a full line.
    HashGate gate(1, 3, 1);
    auto first = gate.enter({"address:a", "account:x"});
    ASSERT_TRUE(first);
    EXPECT_FALSE(gate.enter({"address:a"})) << "the address holds its share";
    EXPECT_FALSE(gate.enter({"address:b", "account:x"})) << "so does the account, from anywhere";
    // The refused try above also named address:b, so entering now shows that a refusal leaves no
    // key counted.
    auto other = gate.enter({"address:b"});
    EXPECT_TRUE(other) << "another caller finds room";
}

TEST(HashGate, APlaceLeftIsFreeAgain) {
    HashGate gate(1, 1, 1);
    { auto turn = gate.enter({"address:a"}); }
    EXPECT_TRUE(gate.enter({"address:a"}));
}

TEST(HashGate, TheLineIsBoundedWhateverTheCallers) {
    // A share of four exceeds the two places, so only the total can refuse the third caller.
    HashGate gate(1, 1, 4);
    auto first = gate.enter({"address:a"});
    auto second = gate.enter({"address:b"});
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(gate.enter({"address:c"}));
}

TEST(HashGate, TheDefaultShareIsAQuarterOfThePlacesAndAtLeastOne) {
    // (2 + 6) / 4 gives 2, while (1 + 1) / 4 rounds down to 0 and is raised to 1.
    EXPECT_EQ(HashGate(2, 6).share(), 2u);
    EXPECT_EQ(HashGate(1, 1).share(), 1u);
}

TEST(HashGate, ATurnRunsItsWork) {
    HashGate gate(1, 0, 1);
    auto turn = gate.enter({"address:a"});
    ASSERT_TRUE(turn);
    EXPECT_EQ(turn->run([] { return 7; }), 7);
}

} // namespace
} // namespace torvane
