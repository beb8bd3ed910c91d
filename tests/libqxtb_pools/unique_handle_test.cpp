/*
 * Checks a move-only style owner of a handle: each valid handle is closed exactly once, and the
 * invalid value never. The close function is a fake that records its argument in a global list,
 * because a template argument function carries no state of its own. Tests use inner scopes so that
 * the destructors have run before the list is compared.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "libqxtb/QXUniqueHandleT.h"

namespace {

std::vector<int> gClosed;

int CloseFake(int handle)
{
    gClosed.push_back(handle);
    return 0;
}

class FakeHandle : public quarnix::QXUniqueHandleT<int, -1, CloseFake> {
public:
    void Open(int handle) { RetainHandle(handle); }
};

class UniqueHandleTest : public ::testing::Test {
protected:
    void SetUp() override { gClosed.clear(); }
};

} // namespace

TEST_F(UniqueHandleTest, InvalidHandleIsNeverClosed)
{
    {
        FakeHandle h;
        EXPECT_FALSE(h.IsValid());
        EXPECT_EQ(-1, h.Handle());
        EXPECT_EQ(-1, FakeHandle::InvalidHandleValue);
        h.Reset();
    }
    EXPECT_TRUE(gClosed.empty());
}

TEST_F(UniqueHandleTest, ClosedOnceOnResetReassignAndDestruction)
{
    {
        FakeHandle h;
        h.Open(3);
        EXPECT_TRUE(h.IsValid());
        EXPECT_EQ(3, h.Handle());
        h.Open(4); // reassigning closes the old handle
        EXPECT_EQ((std::vector<int>{3}), gClosed);
        h.Reset();
        EXPECT_FALSE(h.IsValid());
        // Already invalid after the first Reset, so this one closes nothing and 4 appears once in
        // the list.
        h.Reset();
        h.Open(5);
    }
    EXPECT_EQ((std::vector<int>{3, 4, 5}), gClosed);
}

TEST_F(UniqueHandleTest, MoveTransfersOwnership)
{
    {
        FakeHandle a;
        a.Open(7);
        FakeHandle b(std::move(a));
        EXPECT_FALSE(a.IsValid());
        EXPECT_EQ(7, b.Handle());
        FakeHandle c;
        c.Open(8);
        c = std::move(b); // c's own handle is closed, 7 moves over
        EXPECT_EQ((std::vector<int>{8}), gClosed);
        EXPECT_EQ(7, c.Handle());
        EXPECT_FALSE(b.IsValid());
    }
    // Of the three objects only c still holds a handle when the scope ends, so 7 is closed once.
    EXPECT_EQ((std::vector<int>{8, 7}), gClosed);
}
