/*
 * Exercises an intrusive doubly linked list whose links live inside the items, so inserting and
 * removing only rewires entries of nodes that the tests own. Each list is built with a pointer to
 * the member entry it is to use, which is how one node can sit in two lists. Most tests fill a
 * list with InsertTail and then empty it through Drain, comparing the values with the expected
 * order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "libqxtb/GenUtils/QXDList.h"
#include "support/LogCapture.h"

using quarnix::QXDList;
using quarnix::QXDListEntry;

namespace {

using testsupport::LogCapture;

struct Node {
    explicit Node(int v = 0)
        : value(v)
    { }
    int value;
    QXDListEntry link;
    QXDListEntry otherLink;
};

// Empties the list from head to tail, ending at the null that RemoveHead gives for an empty list,
// so a caller can check contents only once.
std::vector<int> Drain(QXDList<Node>& list)
{
    std::vector<int> values;
    while (Node* n = list.RemoveHead()) {
        values.push_back(n->value);
    }
    return values;
}

} // namespace

TEST(QXDList, NewEntryIsUnlinked)
{
    Node n;
    EXPECT_FALSE(n.link.IsLinked());
    EXPECT_EQ(nullptr, n.link.List());
}

TEST(QXDList, RemoveHeadOnEmptyListReturnsNullAndStaysEmpty)
{
    QXDList<Node> list(&Node::link);
    EXPECT_EQ(nullptr, list.RemoveHead());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.Head());
    EXPECT_EQ(nullptr, list.Tail());
}

TEST(QXDList, RemovingTheOnlyItemClearsHeadTailAndEntry)
{
    QXDList<Node> list(&Node::link);
    Node n(1);
    ASSERT_TRUE(list.InsertTail(&n));
    EXPECT_EQ(&n, list.Head());
    EXPECT_EQ(&n, list.Tail());
    EXPECT_TRUE(list.Contains(n));
    EXPECT_EQ(&list, n.link.List());

    EXPECT_EQ(&n, list.RemoveHead());
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.Head());
    EXPECT_EQ(nullptr, list.Tail());
    EXPECT_FALSE(n.link.IsLinked());
    EXPECT_FALSE(list.Contains(n));
}

TEST(QXDList, ItemsComeOutInInsertionOrder)
{
    QXDList<Node> list(&Node::link);
    Node nodes[] = {Node(10), Node(20), Node(30), Node(40)};
    for (Node& n : nodes) {
        ASSERT_TRUE(list.InsertTail(&n));
    }
    EXPECT_EQ(&nodes[0], list.Head());
    EXPECT_EQ(&nodes[3], list.Tail());
    EXPECT_EQ((std::vector<int>{10, 20, 30, 40}), Drain(list));
    for (Node& n : nodes) {
        EXPECT_FALSE(n.link.IsLinked());
    }
}

// After a is removed the list holds b. Appending c and then a gives b, c, a, hence 2, 3, 1.
// Putting a back works only because RemoveHead cleared its entry.
TEST(QXDList, InterleavedInsertAndRemoveKeepFifoOrder)
{
    QXDList<Node> list(&Node::link);
    Node a(1), b(2), c(3);
    list.InsertTail(&a);
    list.InsertTail(&b);
    EXPECT_EQ(&a, list.RemoveHead());
    list.InsertTail(&c);
    list.InsertTail(&a);
    EXPECT_EQ(&b, list.Head());
    EXPECT_EQ(&a, list.Tail());
    EXPECT_EQ((std::vector<int>{2, 3, 1}), Drain(list));
}

TEST(QXDList, AnItemCanBeInTwoListsThroughTwoEntries)
{
    QXDList<Node> first(&Node::link);
    QXDList<Node> second(&Node::otherLink);
    Node a(1), b(2);
    first.InsertTail(&a);
    first.InsertTail(&b);
    second.InsertTail(&b);
    second.InsertTail(&a);
    // Draining through otherLink must leave the link entries alone, so the first list still yields
    // both nodes afterwards.
    EXPECT_EQ((std::vector<int>{2, 1}), Drain(second));
    EXPECT_EQ((std::vector<int>{1, 2}), Drain(first));
}

TEST(QXDList, LinkedItemIsRefusedAndBothListsStayIntact)
{
    LogCapture log;
    QXDList<Node> first(&Node::link);
    // Both lists use the same entry member, so a node can be in only one of them at a time.
    QXDList<Node> second(&Node::link);
    Node a(1), b(2);
    first.InsertTail(&a);
    first.InsertTail(&b);

    EXPECT_FALSE(first.InsertTail(&a)); // twice into the same list
    EXPECT_FALSE(second.InsertTail(&b)); // into another list while still in the first
    EXPECT_EQ(2u, log.Count("item is already in a list", QXFATAL));
    EXPECT_TRUE(second.IsEmpty());
    // Still 1, 2: a refused insert must not have rewired the entry it was given.
    EXPECT_EQ((std::vector<int>{1, 2}), Drain(first));
}

TEST(QXDList, DiscardAllItemsUnlinksWithoutTouchingItems)
{
    QXDList<Node> list(&Node::link);
    Node a(1), b(2), c(3);
    list.InsertTail(&a);
    list.InsertTail(&b);
    list.InsertTail(&c);
    list.DiscardAllItems();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.Tail());
    for (Node* n : {&a, &b, &c}) {
        EXPECT_FALSE(n->link.IsLinked());
    }
    // The node's own data survives, as only its entry is reset.
    EXPECT_EQ(2, b.value);
    // Unlinked items can be linked again.
    EXPECT_TRUE(list.InsertTail(&c));
    EXPECT_EQ(&c, list.Head());
}
