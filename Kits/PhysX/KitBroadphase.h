#pragma once
// The kit scene's broadphase: Bullet's tree broadphase, finding new pairs when the step asks
// for them. Used by one scene from the thread that steps it; the walks it spreads run on the
// step's threads while that thread waits, and only read the trees and the pair cache.

#include <BulletCollision/BroadphaseCollision/btDbvtBroadphase.h>

namespace physx
{
namespace kit
{
class Scene;

// On a spread step, finds new pairs by walking its trees of bounds as Bullet's deferred
// broadphase does, each tree against the static one and against itself, but with the walk
// spread: the top of each walk is split on the stepping thread into node pairs in the order the
// walk meets them, the threads walk below them, each into a list of its own, and the stepping
// thread adds the pairs found in that same order, so that the pair cache grows the same way
// whatever the number of threads. Pairs whose bounds parted are dropped first (a pair found in
// the walk overlaps, so the drop never meets it). A step on one thread takes Bullet's own pass.
class KitBroadphase final : public btDbvtBroadphase
{
public:
    explicit KitBroadphase(Scene& scene);

    void calculateOverlappingPairs(btDispatcher* dispatcher) override;

private:
    struct NodePair
    {
        const btDbvtNode* a;
        const btDbvtNode* b;
    };

    void splitWalk(const btDbvtNode* a, const btDbvtNode* b);
    static void Walk(void* context, int begin, int end);
    static void WalkFrom(const btHashedOverlappingPairCache& cache, const NodePair& start,
                         btAlignedObjectArray<NodePair>& found);
    static void WalkSpilled(const btHashedOverlappingPairCache& cache, btAlignedObjectArray<NodePair>& stack,
                            btAlignedObjectArray<NodePair>& found);
    static void Meet(const btHashedOverlappingPairCache& cache, const NodePair& p,
                     btAlignedObjectArray<NodePair>& found);
    template <class Visit> static bool Expand(const NodePair& p, Visit&& visit);
    static bool IsLeafPair(const NodePair& p) { return !p.a->isinternal() && !p.b->isinternal(); }

    // Enough node pairs that threads finishing early take more, and pieces of a few of them.
    static const int kWalksPerThread = 16;
    static const int kWalksPerPiece = 4;
    static const int kMaxSplitLevels = 12;
    static const int kStackSize = 256;

    Scene& mScene;
    btAlignedObjectArray<NodePair> mWalks;
    btAlignedObjectArray<NodePair> mSplit;
    btAlignedObjectArray<btAlignedObjectArray<NodePair>> mWalkPairs;
};
} // namespace kit
} // namespace physx
