/*
 * Keeps a vector of nodes whose addresses stand in for transforms and whose links give the
 * expected shape of each tree. Link changes that shape alone, Build hands a tree over in
 * pre-order, and Move changes hierarchy and model together. A node's place comes back through the
 * Bind callback, which writes the hierarchy and slot that Move and Verify read. The callback is
 * set by a static call and cleared in the destructor, so two forests must not overlap in time.
 */
#pragma once
// Test support: a forest of fake transform owners with a plain model of fathers and children,
// built into hierarchies and checked slot by slot against the model after every change.

#include "Runtime/Transform/TransformHierarchy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

class TransformTestForest
{
public:
    struct Node
    {
        int id;
        int parent;
        // Sibling order counts: PreOrder follows it, and Verify expects the slot chain in the same
        // order.
        std::vector<int> children;
        TransformHierarchy* hierarchy;
        int32_t slot;
    };

    explicit TransformTestForest(int count)
    {
        // Sized once: the owner pointers given to a hierarchy are addresses inside this vector, so
        // growing it later would leave them dangling.
        m_Nodes.resize(count);
        for (int i = 0; i < count; ++i)
            m_Nodes[i] = Node{i, -1, {}, nullptr, -1};
        TransformHierarchy::SetSlotBindCallback(&Bind);
    }
    ~TransformTestForest()
    {
        std::set<TransformHierarchy*> hierarchies;
        for (const Node& node : m_Nodes)
        {
            if (node.parent == -1 && node.hierarchy != nullptr)
                hierarchies.insert(node.hierarchy);
        }
        for (TransformHierarchy* h : hierarchies)
            TransformHierarchy::Destroy(h);
        // Unset last, so Bind is still in place while the hierarchies are destroyed.
        TransformHierarchy::SetSlotBindCallback(nullptr);
    }
    // A copy would destroy the same hierarchies a second time.
    TransformTestForest(const TransformTestForest&) = delete;
    TransformTestForest& operator=(const TransformTestForest&) = delete;

    Node& operator[](int id) { return m_Nodes[id]; }
    int Size() const { return static_cast<int>(m_Nodes.size()); }

    // Only in the model; Build puts the tree into a hierarchy.
    void Link(int child, int parent)
    {
        m_Nodes[child].parent = parent;
        m_Nodes[parent].children.push_back(child);
    }

    // Gives each id its own values, so a slot holding another node's data shows up: id 2 has
    // position (2, 4, -2) and scale (3, 1, 1). Small whole numbers are exact in a float, which
    // lets Verify compare with EXPECT_EQ.
    static TransformTRS TRSOf(int id)
    {
        const float f = static_cast<float>(id);
        TransformTRS trs;
        trs.position = Vector4f(f, 2.0f * f, -f, 0.0f);
        trs.rotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
        trs.scale = Vector4f(1.0f + f, 1.0f, 1.0f, 0.0f);
        return trs;
    }

    // Uses an explicit stack and pushes children in reverse, so the first child is popped first:
    // for 0 with children 1 and 2 it pushes 2, then 1, and returns 0, 1, 2.
    std::vector<int> PreOrder(int root) const
    {
        std::vector<int> order;
        std::vector<int> stack{root};
        while (!stack.empty())
        {
            const int id = stack.back();
            stack.pop_back();
            order.push_back(id);
            const std::vector<int>& children = m_Nodes[id].children;
            for (auto it = children.rbegin(); it != children.rend(); ++it)
                stack.push_back(*it);
        }
        return order;
    }

    TransformHierarchy* Build(int root)
    {
        const std::vector<int> order = PreOrder(root);
        std::vector<TransformSlotDesc> descs;
        for (size_t i = 0; i < order.size(); ++i)
        {
            const int id = order[i];
            // A position in the pre-order list, not an id. The root keeps -1; a father comes
            // before its children, so their parentIndex is smaller than i.
            int parentIndex = -1;
            if (i != 0)
                parentIndex =
                    static_cast<int>(std::find(order.begin(), order.end(), m_Nodes[id].parent) - order.begin());
            descs.push_back(TransformSlotDesc{Owner(id), parentIndex, TRSOf(id), id % 3 == 0});
        }
        return TransformHierarchy::BuildFromPreOrder(descs.data(), static_cast<uint32_t>(descs.size()), kMemTransform);
    }

    // Moves in the hierarchies and in the model; newParent -1 makes the node a root.
    TransformRef Move(int id, int newParent)
    {
        Node& node = m_Nodes[id];
        // Read before the move, which can rebind nodes to other slots.
        TransformHierarchy* target = newParent >= 0 ? m_Nodes[newParent].hierarchy : nullptr;
        const int32_t targetSlot = newParent >= 0 ? m_Nodes[newParent].slot : -1;
        const TransformRef ref = TransformHierarchy::MoveSubtree(node.hierarchy, node.slot, target, targetSlot);
        if (node.parent >= 0)
        {
            std::vector<int>& siblings = m_Nodes[node.parent].children;
            siblings.erase(std::find(siblings.begin(), siblings.end(), id));
        }
        node.parent = newParent;
        // The node becomes the last child, so Verify expects its subtree behind the new siblings.
        if (newParent >= 0)
            m_Nodes[newParent].children.push_back(id);
        return ref;
    }

    // Counts a node as its own ancestor, which lets a caller rule out a newParent inside the moved
    // subtree. The walk ends because a parent chain in the model stops at -1.
    bool IsAncestorOrSelf(int ancestor, int id) const
    {
        for (int n = id; n != -1; n = m_Nodes[n].parent)
        {
            if (n == ancestor)
                return true;
        }
        return false;
    }

    // Every tree of the model matches its hierarchy: order, owners, bindings, parents, values.
    void Verify()
    {
        for (const Node& root : m_Nodes)
        {
            if (root.parent != -1 || root.hierarchy == nullptr)
                continue;
            SCOPED_TRACE(testing::Message() << "tree of " << root.id);
            TransformHierarchy* h = root.hierarchy;
            ASSERT_TRUE(TransformHierarchy::CheckConsistency(h));
            const std::vector<int> order = PreOrder(root.id);
            ASSERT_EQ(h->GetUsedCount(), order.size());
            int32_t slot = 0;
            for (int id : order)
            {
                const Node& node = m_Nodes[id];
                // The chain ended before the model did; stop before -1 is used as an array index.
                ASSERT_NE(slot, -1);
                EXPECT_EQ(node.hierarchy, h) << id;
                EXPECT_EQ(node.slot, slot) << id;
                EXPECT_EQ(h->m_Transforms[slot], Owner(id)) << id;
                EXPECT_EQ(h->m_Parent[slot], node.parent == -1 ? -1 : m_Nodes[node.parent].slot) << id;
                const TransformTRS expected = TRSOf(id);
                EXPECT_EQ(h->m_LocalTRS[slot].position.x, expected.position.x) << id;
                EXPECT_EQ(h->m_LocalTRS[slot].position.y, expected.position.y) << id;
                EXPECT_EQ(h->m_LocalTRS[slot].scale.x, expected.scale.x) << id;
                EXPECT_EQ(TransformHierarchy::IsReceiver(h, slot), id % 3 == 0) << id;
                slot = h->m_Next[slot];
            }
            // A slot left over here would belong to no node of the model.
            EXPECT_EQ(slot, -1);
        }
    }

    // No Transform lives at this address. The pointer is only an identity, which Bind casts back
    // to the node.
    Transform* Owner(int id) { return reinterpret_cast<Transform*>(&m_Nodes[id]); }

private:
    static void Bind(Transform* owner, TransformHierarchy* hierarchy, int32_t slot)
    {
        Node* node = reinterpret_cast<Node*>(owner);
        node->hierarchy = hierarchy;
        node->slot = slot;
    }

    std::vector<Node> m_Nodes;
};
