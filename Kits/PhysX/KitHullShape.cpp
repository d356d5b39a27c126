#include "Kits/PhysX/KitHullShape.h"

#include <algorithm>

namespace physx
{
namespace kit
{
KitHullShape::KitHullShape()
{
    // A type of Bullet's own for polyhedra it does not know: its narrow phase then asks the
    // shape for support points instead of searching the points itself, and treats it as the
    // convex polyhedron it is everywhere else.
    m_shapeType = CUSTOM_POLYHEDRAL_SHAPE_TYPE;
}

void KitHullShape::setFaces(const unsigned short* triangles, int indexCount)
{
    mNeighbourStart.clear();
    mNeighbours.clear();
    mSeeds.clear();
    const int count = getNumPoints();
    if (count < kFewestPointsToWalk || indexCount < 3 || indexCount % 3 != 0)
        return;
    btAlignedObjectArray<int> pairs; // (from, to), both ways
    for (int t = 0; t < indexCount; t += 3)
        for (int e = 0; e < 3; ++e)
        {
            const int a = triangles[t + e], b = triangles[t + (e + 1) % 3];
            if (a >= count || b >= count || a == b)
                return;
            pairs.push_back(a);
            pairs.push_back(b);
            pairs.push_back(b);
            pairs.push_back(a);
        }
    btAlignedObjectArray<int> start;
    start.resize(count + 1);
    for (int i = 0; i <= count; ++i)
        start[i] = 0;
    for (int p = 0; p < pairs.size(); p += 2)
        ++start[pairs[p] + 1];
    for (int i = 0; i < count; ++i)
    {
        // A point on no face may be the support point the walk never reaches.
        if (start[i + 1] == 0)
            return;
        start[i + 1] += start[i];
    }
    btAlignedObjectArray<int> neighbours;
    neighbours.resize(pairs.size() / 2);
    btAlignedObjectArray<int> fill;
    fill.copyFromArray(start);
    for (int p = 0; p < pairs.size(); p += 2)
        neighbours[fill[pairs[p]]++] = pairs[p + 1];
    // Each edge once a point.
    mNeighbourStart.resize(count + 1);
    mNeighbourStart[0] = 0;
    for (int i = 0; i < count; ++i)
    {
        int* first = &neighbours[0] + start[i];
        int* last = &neighbours[0] + start[i + 1];
        std::sort(first, last);
        last = std::unique(first, last);
        for (int* n = first; n != last; ++n)
            mNeighbours.push_back(*n);
        mNeighbourStart[i + 1] = mNeighbours.size();
    }
    chooseSeeds();
}

void KitHullShape::chooseSeeds()
{
    // Where walks start: the support points of the 26 directions to a cube's faces, edges and
    // corners (by their components' signs), so that a walk begins a step or two from its end.
    mSeeds.clear();
    const int count = getNumPoints();
    mRadius = 0;
    for (int i = 0; i < count; ++i)
        mRadius = std::max(mRadius, m_unscaledPoints[i].length());
    mSeeds.resize(27);
    for (int x = -1; x <= 1; ++x)
        for (int y = -1; y <= 1; ++y)
            for (int z = -1; z <= 1; ++z)
            {
                btScalar dot;
                const btVector3 toward{btScalar(x), btScalar(y), btScalar(z)};
                mSeeds[(x + 1) * 9 + (y + 1) * 3 + (z + 1)] =
                    x == 0 && y == 0 && z == 0 ? 0 : int(toward.maxDot(&m_unscaledPoints[0], count, dot));
            }
}

void KitHullShape::copyFaces(const KitHullShape& other)
{
    mNeighbourStart.copyFromArray(other.mNeighbourStart);
    mNeighbours.copyFromArray(other.mNeighbours);
    // Seeds of its own: moved and turned, other points lead along the axes.
    if (walks())
        chooseSeeds();
}

int KitHullShape::walkFrom(int start, const btVector3& direction, btScalar slack, btScalar& best, bool& near) const
{
    const btVector3* points = &m_unscaledPoints[0];
    int at = start;
    best = points[at].dot(direction);
    for (;;)
    {
        int next = -1;
        btScalar runnerUp = -BT_LARGE_FLOAT;
        for (int n = mNeighbourStart[at]; n < mNeighbourStart[at + 1]; ++n)
        {
            const btScalar dot = points[mNeighbours[n]].dot(direction);
            if (dot > best)
            {
                best = dot;
                next = mNeighbours[n];
            }
            else if (dot > runnerUp)
            {
                runnerUp = dot;
            }
        }
        if (next < 0)
        {
            near = runnerUp >= best - slack;
            return at;
        }
        at = next;
    }
}

int KitHullShape::supportIndex(const btVector3& direction) const
{
    const int count = getNumPoints();
    btScalar plainDot;
    if (!walks() || count != mNeighbourStart.size() - 1)
        return int(direction.maxDot(&m_unscaledPoints[0], count, plainDot));
    // The walk starts at the support point of the nearest of the 26 directions: a component
    // well below the largest counts as none.
    const btVector3 magnitude = direction.absolute();
    const btScalar cut = btScalar(0.4) * std::max(magnitude.x(), std::max(magnitude.y(), magnitude.z()));
    const auto sign = [cut](btScalar c) { return c > cut ? 2 : c < -cut ? 0 : 1; };
    const int start = mSeeds[sign(direction.x()) * 9 + sign(direction.y()) * 3 + sign(direction.z())];
    // Dot products within the slack of each other may be equal, or in the wrong order by a
    // rounding, where the walk cannot tell (a face square to the direction, nearly flat
    // corners): those points are joined by edges, so the ones about the walk's end are all
    // looked at, and the greatest, the first among equal ones, is the answer.
    const btScalar slack = kTieSlack * mRadius * direction.length();
    btScalar best;
    bool near;
    const int at = walkFrom(start, direction, slack, best, near);
    if (!near)
        return at;
    const int kMostNear = 4;
    int nearby[kMostNear];
    int nearCount = 0;
    nearby[nearCount++] = at;
    int chosen = at;
    for (int k = 0; k < nearCount; ++k)
    {
        const int p = nearby[k];
        for (int n = mNeighbourStart[p]; n < mNeighbourStart[p + 1]; ++n)
        {
            const int q = mNeighbours[n];
            const btScalar dot = m_unscaledPoints[q].dot(direction);
            if (dot < best - slack || std::find(nearby, nearby + nearCount, q) != nearby + nearCount)
                continue;
            // Many points about equal (a face square to the direction): trying every point at
            // once costs less than going on from point to point.
            if (nearCount == kMostNear)
                return int(direction.maxDot(&m_unscaledPoints[0], count, plainDot));
            nearby[nearCount++] = q;
            if (dot > best || (dot == best && q < chosen))
            {
                best = dot;
                chosen = q;
            }
        }
    }
    return chosen;
}

btVector3 KitHullShape::localGetSupportingVertexWithoutMargin(const btVector3& direction) const
{
    if (getNumPoints() == 0)
        return btVector3(0, 0, 0);
    const btVector3 scaled = direction * m_localScaling;
    const int index = supportIndex(scaled);
    return m_unscaledPoints[index] * m_localScaling;
}
} // namespace kit
} // namespace physx
