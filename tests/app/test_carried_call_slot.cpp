#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "app/carried_call_slot.h"

namespace {

struct SForeignToken {
    std::string name;
    std::function<std::uintptr_t(std::uintptr_t pending, std::uintptr_t earlier)> token;
};

void PrintTo(const SForeignToken& token, std::ostream* out) {
    *out << token.name;
}

class CarriedCallSlot : public ::testing::TestWithParam<SForeignToken> {};

// A message that names anything but the pending call carries nothing out, and the
// pending call is still there for its own message, which carries it out once.
TEST_P(CarriedCallSlot, ForeignToken_IsIgnored_ThePendingCallRunsOnceForItsOwn) {
    CCarriedCallSlot slot;
    int earlierRuns = 0;
    const std::function<void()> earlierCall = [&] { ++earlierRuns; };
    const std::uintptr_t earlier = slot.Offer(earlierCall);
    EXPECT_TRUE(slot.CarryOut(earlier));
    slot.Withdraw();

    int runs = 0;
    const std::function<void()> call = [&] { ++runs; };
    const std::uintptr_t pending = slot.Offer(call);
    const std::uintptr_t foreign = GetParam().token(pending, earlier);
    ASSERT_NE(foreign, pending);
    EXPECT_FALSE(slot.CarryOut(foreign));
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(earlierRuns, 1);

    EXPECT_TRUE(slot.CarryOut(pending));
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(slot.CarryOut(pending)) << "a second message with the same token ran it again";
    slot.Withdraw();
    EXPECT_FALSE(slot.CarryOut(pending));
    EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Tokens, CarriedCallSlot,
    ::testing::Values(
        SForeignToken{"Zero", [](std::uintptr_t, std::uintptr_t) { return std::uintptr_t{0}; }},
        SForeignToken{"Garbage", [](std::uintptr_t, std::uintptr_t) { return std::uintptr_t{0x41414141}; }},
        SForeignToken{"NextToThePendingCall",
                      [](std::uintptr_t pending, std::uintptr_t) { return pending + 8; }},
        SForeignToken{"AllBitsSet", [](std::uintptr_t, std::uintptr_t) { return ~std::uintptr_t{0}; }}),
    [](const ::testing::TestParamInfo<SForeignToken>& param) { return param.param.name; });

// Once its message has been answered, a call's token carries nothing out, even when the
// next call happens to sit where it was.
TEST(CarriedCallSlotWithdrawn, NothingPending_EveryTokenIsIgnored) {
    CCarriedCallSlot slot;
    int runs = 0;
    const std::function<void()> call = [&] { ++runs; };
    const std::uintptr_t token = slot.Offer(call);
    slot.Withdraw();
    EXPECT_FALSE(slot.CarryOut(token));
    EXPECT_FALSE(slot.CarryOut(0));
    EXPECT_EQ(runs, 0);
}

}  // namespace
