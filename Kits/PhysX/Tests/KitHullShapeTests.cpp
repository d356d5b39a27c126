#include "Kits/PhysX/Tests/KitTestSupport.h"

#include "Kits/PhysX/KitHullShape.h"
#include "Kits/PhysX/KitInternal.h"

#include <cmath>

namespace kittest
{
namespace
{
using kit::ConvexMesh;
using kit::KitHullShape;

class KitHullShapeTest : public KitFixture
{
protected:
    // Rings of points around the y axis, a ring's points at the same height: directions along
    // the axis and square to the rings' faces meet whole rings and faces of equal dot products.
    static std::vector<PxVec3> RingPoints(int rings, int perRing)
    {
        std::vector<PxVec3> points;
        for (int r = 0; r < rings; ++r)
        {
            const PxReal height = PxReal(r) / PxReal(rings - 1);
            const PxReal radius = 0.2f + 0.6f * std::sin(3.1415926f * (0.15f + 0.7f * height));
            for (int k = 0; k < perRing; ++k)
            {
                const PxReal a = 6.2831853f * PxReal(k) / PxReal(perRing);
                points.push_back(PxVec3(radius * std::cos(a), height, radius * std::sin(a)));
            }
        }
        return points;
    }

    // Directions that tie (the cube's 26, each hull face's normal) and a spread of others.
    static std::vector<btVector3> Directions(const ConvexMesh& mesh)
    {
        std::vector<btVector3> directions;
        for (int x = -1; x <= 1; ++x)
            for (int y = -1; y <= 1; ++y)
                for (int z = -1; z <= 1; ++z)
                    if (x || y || z)
                        directions.push_back(btVector3(btScalar(x), btScalar(y), btScalar(z)));
        for (int t = 0; t + 2 < mesh.mTriangles.size(); t += 3)
        {
            const PxVec3 a = mesh.mVertices[mesh.mTriangles[t]], b = mesh.mVertices[mesh.mTriangles[t + 1]],
                         c = mesh.mVertices[mesh.mTriangles[t + 2]];
            const PxVec3 n = (b - a).cross(c - a);
            directions.push_back(btVector3(n.x, n.y, n.z));
        }
        unsigned state = 12345;
        const auto next = [&state]
        {
            state = state * 1664525u + 1013904223u;
            return PxReal(state >> 8) / PxReal(1 << 24) * 2 - 1;
        };
        for (int i = 0; i < 4000; ++i)
            directions.push_back(btVector3(next(), next(), next()));
        return directions;
    }
};

// The walk must find the very point the plain search over every point finds, the first among
// equal ones included, or a scene would not step as it does on Bullet's own hull.
TEST_F(KitHullShapeTest, TheWalkFindsThePointEveryPointTriedFinds)
{
    struct Case
    {
        const char* name;
        int rings, perRing;
        PxVec3 scale;
    };
    const Case cases[] = {
        {"pin-like rings", 11, 12, PxVec3(1, 1, 1)},
        {"coarse rings", 4, 8, PxVec3(1, 1, 1)},
        {"stretched and mirrored", 11, 12, PxVec3(-2, 0.5f, 1)},
    };
    for (const Case& c : cases)
    {
        PxConvexMesh* mesh = CookConvex(RingPoints(c.rings, c.perRing));
        ASSERT_NE(mesh, nullptr) << c.name;
        const ConvexMesh& cooked = *static_cast<const ConvexMesh*>(mesh);
        btConvexHullShape* shape = kit::NewHullShape(cooked, PxMeshScale(c.scale, PxQuat()));
        KitHullShape& hull = *static_cast<KitHullShape*>(shape);
        EXPECT_TRUE(hull.walks()) << c.name << ": " << hull.getNumPoints() << " points";
        // Bullet's own hull of the same points, tried point by point.
        btConvexHullShape plain;
        for (int i = 0; i < hull.getNumPoints(); ++i)
            plain.addPoint(hull.getUnscaledPoints()[i], false);
        int differing = 0;
        for (const btVector3& direction : Directions(cooked))
        {
            btScalar dot;
            const int expected = int(direction.maxDot(hull.getUnscaledPoints(), hull.getNumPoints(), dot));
            const int found = hull.supportIndex(direction);
            const btVector3 a = hull.localGetSupportingVertexWithoutMargin(direction);
            const btVector3 b = plain.localGetSupportingVertexWithoutMargin(direction);
            if (found != expected || a != b)
                ++differing;
        }
        EXPECT_EQ(differing, 0) << c.name;
        kit::Delete(shape);
        mesh->release();
    }
}

TEST_F(KitHullShapeTest, SmallHullsTryEveryPoint)
{
    PxConvexMesh* mesh = CookConvex(RingPoints(2, 4));
    ASSERT_NE(mesh, nullptr);
    const ConvexMesh& cooked = *static_cast<const ConvexMesh*>(mesh);
    btConvexHullShape* shape = kit::NewHullShape(cooked, PxMeshScale());
    KitHullShape& hull = *static_cast<KitHullShape*>(shape);
    EXPECT_FALSE(hull.walks());
    btScalar dot;
    const btVector3 direction(0.3f, -1, 0.2f);
    EXPECT_EQ(hull.supportIndex(direction), int(direction.maxDot(hull.getUnscaledPoints(), hull.getNumPoints(), dot)));
    kit::Delete(shape);
    mesh->release();
}
} // namespace
} // namespace kittest
