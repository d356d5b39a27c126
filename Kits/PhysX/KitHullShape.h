#pragma once
// A convex hull that finds its support point by walking the hull's edges from vertex to
// better neighbour instead of trying every point: a collision between two bodies asks for
// some tens of support points, and a hull of a hundred points or more spends most of its
// narrow phase in that search. The point found is the one Bullet's own search finds (the
// greatest dot product, the first point among equal ones), so a scene steps as it would.

#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <LinearMath/btAlignedObjectArray.h>

namespace physx
{
namespace kit
{
class KitHullShape final : public btConvexHullShape
{
public:
    KitHullShape();

    // After the points: the edges of the hull's faces (triangles of point indices, three a
    // face). The walk is used only when every point is a corner of some face and the hull
    // has enough points to pay for it; otherwise every point is tried, as Bullet does.
    void setFaces(const unsigned short* triangles, int indexCount);
    // The same edges as another hull of the same points in the same order.
    void copyFaces(const KitHullShape& other);
    bool walks() const { return mNeighbourStart.size() != 0; }

    btVector3 localGetSupportingVertexWithoutMargin(const btVector3& direction) const override;
    // The index of the support point in `direction` (unscaled points, scaled direction).
    int supportIndex(const btVector3& direction) const;

    // Below this many points trying them all is as quick.
    static const int kFewestPointsToWalk = 24;
    // Dot products this close, relative to the hull's size, may be out of order by rounding.
    static constexpr btScalar kTieSlack = btScalar(1e-5);

private:
    void chooseSeeds();
    // Walks to a point no neighbour beats; `near`: a neighbour of it is within the slack.
    int walkFrom(int start, const btVector3& direction, btScalar slack, btScalar& best, bool& near) const;

    // The neighbours of point i: mNeighbours[mNeighbourStart[i] .. mNeighbourStart[i + 1]).
    btAlignedObjectArray<int> mNeighbourStart;
    btAlignedObjectArray<int> mNeighbours;
    btAlignedObjectArray<int> mSeeds;
    btScalar mRadius = 0; // the farthest point from the origin
};
} // namespace kit
} // namespace physx
