#include "Kits/PhysX/KitBroadphase.h"

#include "Kits/PhysX/KitScene.h"

namespace physx
{
namespace kit
{
KitBroadphase::KitBroadphase(Scene& scene) : mScene(scene)
{
    // Pairs are found when the step asks for them, not as actors come in: actors are made at
    // the identity pose and placed afterwards, and pairs found at the origin would each cost
    // a pass over all pairs when their actors are rebuilt.
    m_deferedcollide = true;
    // Pairs whose bounds part are dropped at the step they part (Bullet looks at a tenth of
    // its pairs a step, starting where the last look ended): which pairs exist, and so which
    // bodies share an island, then follows from the bodies alone, not from the broadphase's
    // history.
    m_cupdates = 100;
}

void KitBroadphase::calculateOverlappingPairs(btDispatcher* dispatcher)
{
    // On one thread Bullet's own pass is the cheaper one. It meets the same pairs in another
    // order, which changes no pose: manifolds and islands follow the pairs' proxy ids.
    if (!mScene.parallel())
        return btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
    // Bullet's pass without its walks: the trees' upkeep, the move of bodies left alone for
    // a while into the static tree and the drop of parted pairs.
    m_deferedcollide = false;
    btDbvtBroadphase::calculateOverlappingPairs(dispatcher);
    m_deferedcollide = true;
    mWalks.resize(0);
    splitWalk(m_sets[0].m_root, m_sets[1].m_root);
    splitWalk(m_sets[0].m_root, m_sets[0].m_root);
    if (mWalks.size() == 0)
        return;
    while (mWalkPairs.size() < mWalks.size())
        mWalkPairs.push_back(btAlignedObjectArray<NodePair>());
    mScene.parallelFor(mWalks.size(), kWalksPerPiece, &Walk, this);
    for (int w = 0; w < mWalks.size(); ++w)
    {
        const btAlignedObjectArray<NodePair>& found = mWalkPairs[w];
        for (int i = 0; i < found.size(); ++i)
            m_paircache->addOverlappingPair(static_cast<btDbvtProxy*>(found[i].a->data),
                                            static_cast<btDbvtProxy*>(found[i].b->data));
    }
}

// The node pairs that one step of the walk goes on to, in the order it takes them (it
// pushes them on a stack, so the last pushed first); a pair of leaves is a found pair.
// Returns false where the walk stops at this pair.
template <class Visit> bool KitBroadphase::Expand(const NodePair& p, Visit&& visit)
{
    if (p.a == p.b)
    {
        if (!p.a->isinternal())
            return false;
        visit(NodePair{p.a->childs[0], p.a->childs[1]});
        visit(NodePair{p.a->childs[1], p.a->childs[1]});
        visit(NodePair{p.a->childs[0], p.a->childs[0]});
        return true;
    }
    if (!Intersect(p.a->volume, p.b->volume))
        return false;
    if (p.a->isinternal())
    {
        if (p.b->isinternal())
        {
            visit(NodePair{p.a->childs[1], p.b->childs[1]});
            visit(NodePair{p.a->childs[0], p.b->childs[1]});
            visit(NodePair{p.a->childs[1], p.b->childs[0]});
            visit(NodePair{p.a->childs[0], p.b->childs[0]});
        }
        else
        {
            visit(NodePair{p.a->childs[1], p.b});
            visit(NodePair{p.a->childs[0], p.b});
        }
        return true;
    }
    if (p.b->isinternal())
    {
        visit(NodePair{p.a, p.b->childs[1]});
        visit(NodePair{p.a, p.b->childs[0]});
        return true;
    }
    return true;
}

// Splits the walk of one tree against another (or itself) into node pairs in the walk's
// order, level by level, until there are enough for the threads to share.
void KitBroadphase::splitWalk(const btDbvtNode* a, const btDbvtNode* b)
{
    if (!a || !b)
        return;
    const int first = mWalks.size();
    mWalks.push_back(NodePair{a, b});
    const int enough = kWalksPerThread * (mScene.helperCount() + 1);
    for (int level = 0; level < kMaxSplitLevels && mWalks.size() - first < enough; ++level)
    {
        mSplit.resize(0);
        bool split = false;
        for (int w = first; w < mWalks.size(); ++w)
        {
            const NodePair p = mWalks[w];
            if (IsLeafPair(p))
            {
                mSplit.push_back(p);
                continue;
            }
            split |= Expand(p, [this](const NodePair& next) { mSplit.push_back(next); });
        }
        mWalks.resize(first);
        for (int i = 0; i < mSplit.size(); ++i)
            mWalks.push_back(mSplit[i]);
        if (!split)
            break;
    }
}

void KitBroadphase::Walk(void* context, int begin, int end)
{
    KitBroadphase& self = *static_cast<KitBroadphase*>(context);
    const btHashedOverlappingPairCache& cache = *static_cast<btHashedOverlappingPairCache*>(self.m_paircache);
    for (int w = begin; w < end; ++w)
    {
        btAlignedObjectArray<NodePair>& found = self.mWalkPairs[w];
        found.resize(0);
        WalkFrom(cache, self.mWalks[w], found);
    }
}

// Keeps a pair of leaves whose bounds meet where the cache would take it in as new: a pair
// it holds already, or one its filter turns down, leaves it as it was. Both answers only
// read the cache, which no thread changes during the walks.
void KitBroadphase::Meet(const btHashedOverlappingPairCache& cache, const NodePair& p,
                         btAlignedObjectArray<NodePair>& found)
{
    if (p.a == p.b || !Intersect(p.a->volume, p.b->volume))
        return;
    btBroadphaseProxy* a = static_cast<btDbvtProxy*>(p.a->data);
    btBroadphaseProxy* b = static_cast<btDbvtProxy*>(p.b->data);
    if (cache.needsBroadphaseCollision(a, b) && !const_cast<btHashedOverlappingPairCache&>(cache).findPair(a, b))
        found.push_back(p);
}

void KitBroadphase::WalkFrom(const btHashedOverlappingPairCache& cache, const NodePair& start,
                             btAlignedObjectArray<NodePair>& found)
{
    // The walk's stack holds the pairs still to visit, the next on top.
    NodePair stack[kStackSize];
    int depth = 0;
    stack[depth++] = start;
    while (depth > 0)
    {
        const NodePair p = stack[--depth];
        if (IsLeafPair(p))
        {
            Meet(cache, p, found);
            continue;
        }
        NodePair next[4];
        int count = 0;
        Expand(p, [&](const NodePair& n) { next[count++] = n; });
        if (depth + count > kStackSize)
        {
            // Deeper than any tree of a few thousand bounds: the rest of this walk goes on
            // a stack that grows.
            btAlignedObjectArray<NodePair> spill;
            for (int i = 0; i < depth; ++i)
                spill.push_back(stack[i]);
            for (int i = count - 1; i >= 0; --i)
                spill.push_back(next[i]);
            return WalkSpilled(cache, spill, found);
        }
        for (int i = count - 1; i >= 0; --i)
            stack[depth++] = next[i];
    }
}

void KitBroadphase::WalkSpilled(const btHashedOverlappingPairCache& cache, btAlignedObjectArray<NodePair>& stack,
                                btAlignedObjectArray<NodePair>& found)
{
    while (stack.size() > 0)
    {
        const NodePair p = stack[stack.size() - 1];
        stack.pop_back();
        if (IsLeafPair(p))
        {
            Meet(cache, p, found);
            continue;
        }
        NodePair next[4];
        int count = 0;
        Expand(p, [&](const NodePair& n) { next[count++] = n; });
        for (int i = count - 1; i >= 0; --i)
            stack.push_back(next[i]);
    }
}
} // namespace kit
} // namespace physx
