// Writes the seed corpus of fuzz_cookedmesh: cooked streams of a box hull, a rounded hull and
// triangle meshes with 16- and 32-bit indices, as the kit's cooking makes them.

#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxCooking.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
using namespace physx;

// Cooks a few small point sets in memory and saves each resulting stream as a seed. The point
// lists built in main go to CookHull or CookTriangles, which describe them to the cooking
// interface; Bytes gathers what the cooker writes, and WriteSeed reads it back through data() and
// size(). The descriptors hold bare pointers, so the lists must outlive the cooking call.
struct Bytes : PxOutputStream
{
    std::vector<unsigned char> bytes;
    PxU32 write(const void* src, PxU32 count) override
    {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(src),
                     static_cast<const unsigned char*>(src) + count);
        return count;
    }
    const unsigned char* data() const { return bytes.data(); }
    size_t size() const { return bytes.size(); }
};

Bytes CookHull(PxCooking& cooking, const std::vector<PxVec3>& points)
{
    PxConvexMeshDesc desc;
    desc.points.count = PxU32(points.size());
    desc.points.stride = sizeof(PxVec3);
    desc.points.data = points.data();
    // Only points are given, no faces, so this flag has the cooker work out the hull itself.
    desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
    Bytes out;
    cooking.cookConvexMesh(desc, out);
    return out;
}

Bytes CookTriangles(PxCooking& cooking, const std::vector<PxVec3>& points, const std::vector<PxU32>& indices,
                    bool sixteenBit)
{
    // Must stay alive until cookTriangleMesh has run, since desc only points into it.
    std::vector<PxU16> small(indices.begin(), indices.end());
    PxTriangleMeshDesc desc;
    desc.points.count = PxU32(points.size());
    desc.points.stride = sizeof(PxVec3);
    desc.points.data = points.data();
    desc.triangles.count = PxU32(indices.size() / 3);
    // Bytes from one triangle to the next: three 2-byte indices or three 4-byte ones. Stride, data
    // pointer and flag have to switch together.
    desc.triangles.stride = sixteenBit ? 6 : 12;
    desc.triangles.data = sixteenBit ? static_cast<const void*>(small.data()) : indices.data();
    desc.flags = sixteenBit ? PxMeshFlag::e16_BIT_INDICES : 0;
    Bytes out;
    cooking.cookTriangleMesh(desc, out);
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (!folder)
        return 2;
    StartFuzzedEngine(&argc, &argv);
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetNovodexAllocator(), GetPhysicsErrorStream());
    PxCooking* cooking = PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams(PxTolerancesScale()));
    std::vector<PxVec3> box, round, grid;
    // Bits 0, 1 and 2 of i pick the signs of x, y and z: i = 5 gives (0.5, -1, 0.25).
    for (int i = 0; i < 8; ++i)
        box.push_back(PxVec3(i & 1 ? 0.5f : -0.5f, i & 2 ? 1.0f : -1.0f, i & 4 ? 0.25f : -0.25f));
    for (int i = 0; i < 60; ++i)
    {
        // z falls evenly from 59/60 to -59/60, and r keeps each point on the unit sphere while phi
        // winds around it.
        const float z = 1 - 2 * (i + 0.5f) / 60, r = std::sqrt(1 - z * z), phi = i * 2.4f;
        round.push_back(PxVec3(r * std::cos(phi), r * std::sin(phi), z));
    }
    for (int i = 0; i < 9; ++i)
        grid.push_back(PxVec3(float(i % 3), 0, float(i / 3)));
    // Two triangles for each of the four grid cells. A point's index is x + 3z, so the highest is
    // 8 and the 16-bit copy loses nothing.
    const std::vector<PxU32> triangles = {0, 3, 1, 1, 3, 4, 1, 4, 2, 2, 4, 5, 3, 6, 4, 4, 6, 7, 4, 7, 5, 5, 7, 8};
    bool ok = WriteSeed(folder, "box-hull", CookHull(*cooking, box)) &&
              WriteSeed(folder, "round-hull", CookHull(*cooking, round)) &&
              WriteSeed(folder, "grid-16", CookTriangles(*cooking, grid, triangles, true)) &&
              WriteSeed(folder, "grid-32", CookTriangles(*cooking, grid, triangles, false));
    // The cooking object was made from the foundation, so it goes first.
    cooking->release();
    foundation->release();
    if (!ok)
        std::fprintf(stderr, "could not write the seeds into %s\n", folder);
    return ok ? 0 : 1;
}
