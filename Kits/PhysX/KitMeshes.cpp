/*
 * Turns points and triangles from a description into a cooked byte stream, and turns such a stream
 * back into convex and triangle meshes. A convex mesh is cooked by building a hull, choosing a
 * margin, pulling the vertices in and splitting the faces into triangles; a triangle mesh is
 * cooked by dropping degenerate triangles and recording where the others came from. Loading checks
 * the header, then counts and values as they arrive, then the checksum, and only then calls the
 * mesh's finish(), which derives what the stream leaves out: bounds, mass properties or the Bullet
 * tree. Each write function and its read counterpart must keep the same field order, as nothing in
 * the stream names its fields.
 */
#include "Kits/PhysX/KitInternal.h"

#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHull.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace physx
{
namespace kit
{
namespace
{
// The cooked stream: "VPXM", format version, kind, flags, then the kind's arrays, then a
// checksum of every byte before it. All values little-endian.
const PxU8 kStreamMagic[4] = {'V', 'P', 'X', 'M'};
// ReadHeader accepts this exact number and no other, so a change to the layout of either kind
// needs a new value here, or old streams would be read with the wrong fields.
const PxU16 kStreamVersion = 1;
const PxU8 kKindConvex = 1;
const PxU8 kKindTriangles = 2;
const PxU8 kFlag16BitIndices = 1;
// Bounds both sides: cooking clamps the vertex limit to it and loading refuses a larger count. It
// also lets hull indices fit in 16 bits.
const PxU32 kMaxHullVertices = 256;
// Beyond any mesh the engine makes; a larger count is taken for a corrupt stream.
const PxU32 kMaxMeshVertices = 1u << 24;
// At this limit the index count is 3 * 16,777,216 = 50,331,648, so the `triangleCount * 3` in the
// readers cannot wrap a PxU32.
const PxU32 kMaxMeshTriangles = 1u << 24;
// Far beyond any mesh the engine makes; a coordinate beyond it is taken for a corrupt stream, as
// transforming or scaling it could overflow.
const PxReal kLargestCoordinate = 1e18f;

// 32-bit FNV-1a. The running hash is passed in and returned, so hashing a stream piece by piece
// gives the same value as hashing its bytes in one call.
PxU32 Fnv1a(PxU32 hash, const void* data, PxU32 size)
{
    const PxU8* bytes = static_cast<const PxU8*>(data);
    for (PxU32 i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}
const PxU32 kFnvStart = 2166136261u;

// Writes values byte by byte while hashing them. The first failed write is remembered and later
// ones become no-ops, so callers can write a whole mesh and look only at the result of finish().
class StreamWriter
{
public:
    explicit StreamWriter(PxOutputStream& stream) : mStream(stream) {}
    void bytes(const void* data, PxU32 size)
    {
        if (!mOk || size == 0)
            return;
        mHash = Fnv1a(mHash, data, size);
        if (mStream.write(data, size) != size)
            mOk = false;
    }
    void u8(PxU8 v) { bytes(&v, 1); }
    void u16(PxU16 v)
    {
        // Shifts rather than a memory copy fix the byte order whatever the host's is: 0x1234 goes
        // out as 0x34, 0x12.
        const PxU8 b[2] = {PxU8(v), PxU8(v >> 8)};
        bytes(b, 2);
    }
    void u32(PxU32 v)
    {
        const PxU8 b[4] = {PxU8(v), PxU8(v >> 8), PxU8(v >> 16), PxU8(v >> 24)};
        bytes(b, 4);
    }
    void f32(PxReal v)
    {
        PxU32 bits;
        std::memcpy(&bits, &v, 4);
        u32(bits);
    }
    // The count, then each vector's three components.
    void vectors(const btAlignedObjectArray<PxVec3>& values)
    {
        u32(PxU32(values.size()));
        for (int i = 0; i < values.size(); ++i)
        {
            f32(values[i].x);
            f32(values[i].y);
            f32(values[i].z);
        }
    }
    bool finish()
    {
        // Copied first because u32() passes through bytes(), which goes on to fold the checksum's
        // own four bytes into mHash. StreamReader::checksum takes its copy at the same point.
        const PxU32 hash = mHash;
        u32(hash);
        return mOk;
    }

private:
    PxOutputStream& mStream;
    PxU32 mHash = kFnvStart;
    bool mOk = true;
};

// Mirror of StreamWriter: it hashes what it reads, and after one failure every later read fails
// too. A failed read may leave the output variable unset, so callers test the result before using
// the value.
class StreamReader
{
public:
    explicit StreamReader(PxInputStream& stream) : mStream(stream) {}
    bool bytes(void* data, PxU32 size)
    {
        if (!mOk)
            return false;
        // A short read counts as a failure as a whole; the partial data are neither hashed nor
        // used.
        if (mStream.read(data, size) != size)
            return mOk = false;
        mHash = Fnv1a(mHash, data, size);
        return true;
    }
    bool u8(PxU8& v) { return bytes(&v, 1); }
    bool u16(PxU16& v)
    {
        PxU8 b[2];
        if (!bytes(b, 2))
            return false;
        v = PxU16(b[0] | (b[1] << 8));
        return true;
    }
    bool u32(PxU32& v)
    {
        PxU8 b[4];
        if (!bytes(b, 4))
            return false;
        v = PxU32(b[0]) | (PxU32(b[1]) << 8) | (PxU32(b[2]) << 16) | (PxU32(b[3]) << 24);
        return true;
    }
    bool f32(PxReal& v)
    {
        PxU32 bits;
        if (!u32(bits))
            return false;
        std::memcpy(&v, &bits, 4);
        return true;
    }
    // Reads count finite vectors; the array grows only as data arrive, so a count that lies
    // costs no more memory than the stream holds.
    bool vectors(btAlignedObjectArray<PxVec3>& out, PxU32 count)
    {
        // Bad values set mOk as well as returning false, so a rejected coordinate stops all
        // further reading just as a truncated stream does.
        for (PxU32 i = 0; i < count; ++i)
        {
            PxVec3 v;
            if (!f32(v.x) || !f32(v.y) || !f32(v.z) || !v.isFinite() || std::fabs(v.x) > kLargestCoordinate ||
                std::fabs(v.y) > kLargestCoordinate || std::fabs(v.z) > kLargestCoordinate)
                return mOk = false;
            out.push_back(v);
        }
        return true;
    }
    bool checksum()
    {
        // Taken before the stored value is read, since that read changes mHash. It therefore
        // covers the header and every array, but not the checksum itself.
        const PxU32 expected = mHash;
        PxU32 stored;
        return u32(stored) && stored == expected;
    }

private:
    PxInputStream& mStream;
    PxU32 mHash = kFnvStart;
    bool mOk = true;
};

void WriteHeader(StreamWriter& w, PxU8 kind, PxU8 flags)
{
    w.bytes(kStreamMagic, 4);
    w.u16(kStreamVersion);
    w.u8(kind);
    w.u8(flags);
}

// Reads and checks the header; reports what is wrong with it.
bool ReadHeader(StreamReader& r, PxU8 kind, PxU8& flags, const char* what)
{
    // The fields are read in one go and then judged from the most general to the most specific, so
    // a foreign file is reported as such and not as an unsupported version. The flags are only
    // handed back; their meaning depends on the kind.
    PxU8 magic[4];
    PxU16 version;
    PxU8 storedKind;
    if (!r.bytes(magic, 4) || !r.u16(version) || !r.u8(storedKind) || !r.u8(flags))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: the cooked stream is truncated", what);
        return false;
    }
    if (std::memcmp(magic, kStreamMagic, 4) != 0)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: not a cooked mesh stream", what);
        return false;
    }
    if (version != kStreamVersion)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: cooked stream version %u is not supported (expected %u)", what,
                     unsigned(version), unsigned(kStreamVersion));
        return false;
    }
    if (storedKind != kind)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: the cooked stream holds another kind of mesh", what);
        return false;
    }
    return true;
}

// Integrals of a closed triangle surface (outward winding) for volume, centre and inertia.
struct VolumeIntegrals
{
    // Running totals in the order 1, x, y, z, x^2, y^2, z^2, xy, yz, zx, each still lacking the
    // constant factor that finish() applies. Doubles limit the cancellation between large terms of
    // opposite sign.
    double sums[10] = {};

    // Shared polynomial terms for one axis of a triangle, w0 to w2 being its three coordinates on
    // that axis. For 1, 2, 3: f1 = 6, f2 = 7 + 3 * 6 = 25, f3 = 1 + 14 + 75 = 90, and g0, g1, g2 =
    // 32, 41, 52.
    static void Sub(double w0, double w1, double w2, double& f1, double& f2, double& f3, double& g0, double& g1,
                    double& g2)
    {
        const double t0 = w0 + w1;
        f1 = t0 + w2;
        const double t1 = w0 * w0;
        const double t2 = t1 + w1 * t0;
        f2 = t2 + w2 * f1;
        f3 = w0 * t1 + w1 * t2 + w2 * f2;
        g0 = f2 + w0 * (f1 + w0);
        g1 = f2 + w1 * (f1 + w1);
        g2 = f2 + w2 * (f1 + w2);
    }

    // Adds one triangle's share by the divergence theorem, which turns volume integrals into sums
    // over the surface. The order of the points matters: swapping two of them negates the
    // contribution.
    void add(const PxVec3& p0, const PxVec3& p1, const PxVec3& p2)
    {
        const double a1 = p1.x - p0.x, b1 = p1.y - p0.y, c1 = p1.z - p0.z;
        const double a2 = p2.x - p0.x, b2 = p2.y - p0.y, c2 = p2.z - p0.z;
        // The cross product of the two edges, left unnormalised: its length is twice the
        // triangle's area, so the area weighting comes with it.
        const double d0 = b1 * c2 - b2 * c1, d1 = a2 * c1 - a1 * c2, d2 = a1 * b2 - a2 * b1;
        double f1x, f2x, f3x, g0x, g1x, g2x, f1y, f2y, f3y, g0y, g1y, g2y, f1z, f2z, f3z, g0z, g1z, g2z;
        Sub(p0.x, p1.x, p2.x, f1x, f2x, f3x, g0x, g1x, g2x);
        Sub(p0.y, p1.y, p2.y, f1y, f2y, f3y, g0y, g1y, g2y);
        Sub(p0.z, p1.z, p2.z, f1z, f2z, f3z, g0z, g1z, g2z);
        sums[0] += d0 * f1x;
        sums[1] += d0 * f2x;
        sums[2] += d1 * f2y;
        sums[3] += d2 * f2z;
        sums[4] += d0 * f3x;
        sums[5] += d1 * f3y;
        sums[6] += d2 * f3z;
        sums[7] += d0 * (p0.y * g0x + p1.y * g1x + p2.y * g2x);
        sums[8] += d1 * (p0.z * g0y + p1.z * g1y + p2.z * g2y);
        sums[9] += d2 * (p0.x * g0z + p1.x * g1z + p2.x * g2z);
    }

    // False when the surface encloses no volume.
    bool finish(PxReal& volume, PxVec3& centre, PxReal inertia[6]) const
    {
        static const double kScale[10] = {1.0 / 6,  1.0 / 24, 1.0 / 24,  1.0 / 24,  1.0 / 60,
                                          1.0 / 60, 1.0 / 60, 1.0 / 120, 1.0 / 120, 1.0 / 120};
        double s[10];
        for (int i = 0; i < 10; ++i)
            s[i] = sums[i] * kScale[i];
        const double mass = s[0];
        // Written as a negated comparison so that NaN fails too. An inward-wound surface has a
        // negative sum and is refused here as well.
        if (!(mass > 1e-18))
            return false;
        const double cx = s[1] / mass, cy = s[2] / mass, cz = s[3] / mass;
        volume = PxReal(mass);
        centre = PxVec3(PxReal(cx), PxReal(cy), PxReal(cz));
        // The sums are doubles, but the results are floats: a value that is finite in double can
        // become infinite when narrowed.
        if (!std::isfinite(volume) || !centre.isFinite())
            return false;
        // Moments about the origin, shifted to the centre of mass by the parallel axis theorem at
        // density 1. For a unit cube with a corner at the origin: 1/3 + 1/3 - 1 * (0.25 + 0.25) =
        // 1/6.
        inertia[0] = PxReal(s[5] + s[6] - mass * (cy * cy + cz * cz));
        inertia[1] = PxReal(s[4] + s[6] - mass * (cz * cz + cx * cx));
        inertia[2] = PxReal(s[4] + s[5] - mass * (cx * cx + cy * cy));
        // The products of inertia are stored negated, as tensor entries, in the order xy, zx, yz.
        // That is why index 5 is filled from s[8] (yz) and index 4 from s[9] (zx).
        inertia[3] = PxReal(-(s[7] - mass * cx * cy));
        inertia[5] = PxReal(-(s[8] - mass * cy * cz));
        inertia[4] = PxReal(-(s[9] - mass * cz * cx));
        for (int i = 0; i < 6; ++i)
            if (!std::isfinite(inertia[i]))
                return false;
        // A closed surface has a tensor with non-negative moments.
        return inertia[0] >= 0 && inertia[1] >= 0 && inertia[2] >= 0;
    }
};

// Finite vertices far enough apart still overflow the box's centre or extent, which the
// queries and the broad phase work with: a mesh with such a box is of no use.
bool BoundsAreUsable(const PxBounds3& bounds)
{
    return (bounds.maximum - bounds.minimum).isFinite() && (bounds.maximum + bounds.minimum).isFinite();
}

PxBounds3 BoundsOf(const btAlignedObjectArray<PxVec3>& points)
{
    PxBounds3 b;
    if (points.size() == 0)
        return b;
    b.minimum = b.maximum = points[0];
    for (int i = 1; i < points.size(); ++i)
        for (int a = 0; a < 3; ++a)
        {
            b.minimum[a] = std::min(b.minimum[a], points[i][a]);
            b.maximum[a] = std::max(b.maximum[a], points[i][a]);
        }
    return b;
}

const PxU8* PointAt(const PxBoundedData& data, PxU32 i)
{
    // Widened before the multiplication so that the offset is computed in size_t. The stride is in
    // bytes and need not suit the element's alignment, which is why callers copy elements out with
    // memcpy.
    return static_cast<const PxU8*>(data.data) + size_t(i) * data.stride;
}

// The plain hull of the points; false when they span no volume.
bool ComputeHull(const btAlignedObjectArray<btVector3>& points, btConvexHullComputer& hull)
{
    if (points.size() < 4)
        return false;
    // Stride sizeof(btVector3) steps over the fourth, unused component. The two zeros ask for no
    // shrinking, so the result is the hull of the points as given.
    hull.compute(&points[0].x(), sizeof(btVector3), points.size(), 0, 0);
    // Four vertices can still lie in one plane; a flat hull that passes here is stopped by the
    // volume test in ConvexMesh::finish.
    return hull.vertices.size() >= 4;
}

// At most `target` of the hull's vertices, spread over its surface.
bool ReduceHull(btConvexHullComputer& hull, PxU32 target)
{
    HullLibrary library;
    // Taking the address of the first vertex requires a non-empty hull, which a successful
    // ComputeHull guarantees.
    HullDesc desc(QF_TRIANGLES, unsigned(hull.vertices.size()), &hull.vertices[0], sizeof(btVector3));
    desc.mMaxVertices = target;
    HullResult result;
    if (library.CreateConvexHull(desc, result) != QE_OK || result.mNumOutputVertices < 4)
        return false;
    // Copied out before ReleaseResult frees the library's arrays. Only the chosen points are kept:
    // running ComputeHull on them rebuilds the edge and face links that PullInVertices and
    // BuildHull walk.
    btAlignedObjectArray<btVector3> points;
    for (unsigned i = 0; i < result.mNumOutputVertices; ++i)
        points.push_back(result.m_OutputVertices[int(i)]);
    library.ReleaseResult(result);
    return ComputeHull(points, hull);
}

// Each vertex of the hull moved in so that the faces around it lie `margin` further in (the
// least-squares answer where more than three faces meet, kept within a few margins where they
// are nearly flat): the hull keeps its vertices, so hull + margin is the nominal shape.
void PullInVertices(const btConvexHullComputer& hull, btScalar margin, btAlignedObjectArray<btVector3>& out)
{
    const int n = hull.vertices.size();
    btAlignedObjectArray<btMatrix3x3> normalProducts;
    btAlignedObjectArray<btVector3> normalSums;
    // One accumulator per hull vertex, starting from zero: the sum of n n^T and the sum of n over
    // the faces that meet there.
    normalProducts.resize(n, btMatrix3x3(0, 0, 0, 0, 0, 0, 0, 0, 0));
    normalSums.resize(n, btVector3(0, 0, 0));
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        // Newell's normal of the face's loop.
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        btVector3 normal(0, 0, 0);
        const btConvexHullComputer::Edge* edge = first;
        do
        {
            const btVector3& a = hull.vertices[edge->getSourceVertex()];
            const btVector3& b = hull.vertices[edge->getTargetVertex()];
            normal += btVector3((a.y() - b.y()) * (a.z() + b.z()), (a.z() - b.z()) * (a.x() + b.x()),
                                (a.x() - b.x()) * (a.y() + b.y()));
            edge = edge->getNextEdgeOfFace();
        } while (edge != first);
        // A face collapsed to a line or point has no direction; normalising it would divide by
        // zero and spread NaN to its vertices.
        if (normal.length2() == 0)
            continue;
        normal.normalize();
        const btMatrix3x3 product(normal.x() * normal.x(), normal.x() * normal.y(), normal.x() * normal.z(),
                                  normal.y() * normal.x(), normal.y() * normal.y(), normal.y() * normal.z(),
                                  normal.z() * normal.x(), normal.z() * normal.y(), normal.z() * normal.z());
        // A second walk round the same loop, as the normal is known only after the first. Each
        // vertex is the source of one edge of the loop, so a face counts once per vertex however
        // many edges it has.
        edge = first;
        do
        {
            const int v = edge->getSourceVertex();
            normalProducts[v] = normalProducts[v] + product;
            normalSums[v] += normal;
            edge = edge->getNextEdgeOfFace();
        } while (edge != first);
    }
    out.resize(n);
    for (int v = 0; v < n; ++v)
    {
        // Solves (sum n n^T) d = -margin sum n, lightly damped for faces nearly in one plane.
        const btMatrix3x3 damped = normalProducts[v] + btMatrix3x3(1e-3f, 0, 0, 0, 1e-3f, 0, 0, 0, 1e-3f);
        // At a box corner the product sum is the identity and the normal sum is (1, 1, 1), so each
        // component moves by about -margin and the length is about 1.73 margins, under the cap.
        // The damping keeps the matrix invertible when the normals do not span all three axes.
        btVector3 move = damped.inverse() * (normalSums[v] * -margin);
        const btScalar length = move.length();
        // Too long a move is shortened to three margins, keeping its direction. The negated test
        // also sends NaN here, and a move without a finite length becomes zero, leaving the vertex
        // where it was.
        if (!(length <= 3 * margin))
            move = length > 0 && std::isfinite(length) ? move * (3 * margin / length) : btVector3(0, 0, 0);
        out[v] = hull.vertices[v] + move;
    }
}

// The hull of the points, at most `limit` vertices, each pulled in by the margin (less for thin
// hulls); false when the points span no volume.
bool BuildHull(const btAlignedObjectArray<btVector3>& input, PxU32 limit, bool inflate, PxReal skinWidth,
               ConvexMesh& mesh)
{
    btConvexHullComputer hull;
    if (!ComputeHull(input, hull))
        return false;
    if (PxU32(hull.vertices.size()) > limit && !ReduceHull(hull, limit))
        return false;
    // Pushes each vertex away from the vertices' average by skinWidth: a vertex 2 units out with a
    // skin of 0.5 ends 2.5 units out. A vertex at the centre has no direction and stays. Equal
    // pushes do not keep flat faces flat, so the hull must be computed again.
    if (inflate && skinWidth > 0)
    {
        btAlignedObjectArray<btVector3> points;
        points.copyFromArray(hull.vertices);
        btVector3 centre(0, 0, 0);
        for (int i = 0; i < points.size(); ++i)
            centre += points[i];
        centre /= btScalar(points.size());
        for (int i = 0; i < points.size(); ++i)
        {
            const btVector3 d = points[i] - centre;
            const btScalar length = d.length();
            if (length > 0)
                points[i] += d * (skinWidth / length);
        }
        if (!ComputeHull(points, hull))
            return false;
    }
    // Checked once more on the final hull, since ReduceHull and the inflation each recompute it.
    // The 16-bit casts below and the vertex limit in ConvexMesh::finish rely on the count.
    if (PxU32(hull.vertices.size()) > limit)
        return false;
    // A thin hull keeps a quarter of its thickness about its centre at most.
    btVector3 centre(0, 0, 0);
    for (int i = 0; i < hull.vertices.size(); ++i)
        centre += hull.vertices[i];
    centre /= btScalar(hull.vertices.size());
    // Starts at the full margin and is cut to a quarter of the distance from the centre to the
    // nearest face plane. A slab whose faces lie 0.02 from the centre caps it at 0.005; without
    // the cap, vertices from opposite sides could pass each other.
    btScalar margin = kHullMargin;
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const btConvexHullComputer::Edge* second = first->getNextEdgeOfFace();
        const btVector3& a = hull.vertices[first->getSourceVertex()];
        const btVector3 normal =
            (hull.vertices[second->getSourceVertex()] - a).cross(hull.vertices[second->getTargetVertex()] - a);
        // The first three corners give the plane. If they lie on one line the cross product is
        // zero and the face does not limit the margin.
        if (normal.length2() > 0)
            margin = std::min(margin, btScalar(0.25f) * std::fabs(normal.normalized().dot(a - centre)));
    }
    btAlignedObjectArray<btVector3> pulled;
    // Must come after the margin is settled. The output has one entry per hull vertex in the same
    // order, so the hull's edge indices are also valid for the pulled-in vertices.
    PullInVertices(hull, margin, pulled);
    mesh.mMargin = PxReal(margin);
    mesh.mVertices.resize(0);
    for (int i = 0; i < pulled.size(); ++i)
        mesh.mVertices.push_back(ToPx(pulled[i]));
    mesh.mTriangles.resize(0);
    for (int f = 0; f < hull.faces.size(); ++f)
    {
        const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
        const int v0 = first->getSourceVertex();
        const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
        // Fans each face out from its first vertex, skipping the two edges that touch it. A loop
        // 0, 1, 2, 3 gives (0, 1, 2) from edge 1-2 and (0, 2, 3) from edge 2-3, then stops at edge
        // 3-0. The face's winding is kept, which the volume integrals depend on.
        while (edge->getTargetVertex() != v0)
        {
            mesh.mTriangles.push_back(PxU16(v0));
            mesh.mTriangles.push_back(PxU16(edge->getSourceVertex()));
            mesh.mTriangles.push_back(PxU16(edge->getTargetVertex()));
            edge = edge->getNextEdgeOfFace();
        }
    }
    // Works on the pulled-in vertices, so the stored volume, inertia and bounds are those of the
    // smaller hull, without the margin.
    return mesh.finish();
}
} // namespace

// The same hash as the streams use. Over a cooked stream without its last four bytes it gives the
// value stored in those four.
PxU32 CookedStreamChecksum(const void* data, PxU32 size)
{
    return Fnv1a(kFnvStart, data, size);
}

// Gives up one reference; the last one destroys the mesh, so the caller must not touch it
// afterwards. The live-mesh count is adjusted only while a Physics object exists, which lets a
// mesh outlive it.
void ConvexMesh::release()
{
    if (--mReferences == 0)
    {
        if (Physics* physics = GetPhysics())
            --physics->mConvexMeshCount;
        Delete(this);
    }
}

// The mass is the volume, that is, density 1. Only the diagonal of the tensor about the centre is
// returned; the products of inertia are left out.
void ConvexMesh::getMassInformation(PxReal& mass, PxVec3& inertia, PxVec3& centre) const
{
    mass = mVolume;
    inertia = PxVec3(mInertia[0], mInertia[1], mInertia[2]);
    centre = mCentre;
}

// Checks vertices and triangles and derives volume, centre, inertia and bounds from them. Cooking
// and loading both end here, so both apply the same rules; on false the mesh may be half filled
// and its owner has to delete it.
bool ConvexMesh::finish()
{
    const int n = mVertices.size();
    // The smallest closed solid is a tetrahedron: 4 vertices and 4 triangles, hence 12 indices.
    if (n < 4 || PxU32(n) > kMaxHullVertices || mTriangles.size() < 12 || mTriangles.size() % 3 != 0)
        return false;
    VolumeIntegrals integrals;
    for (int t = 0; t < mTriangles.size(); t += 3)
    {
        if (mTriangles[t] >= n || mTriangles[t + 1] >= n || mTriangles[t + 2] >= n)
            return false;
        integrals.add(mVertices[mTriangles[t]], mVertices[mTriangles[t + 1]], mVertices[mTriangles[t + 2]]);
    }
    if (!integrals.finish(mVolume, mCentre, mInertia))
        return false;
    mBounds = BoundsOf(mVertices);
    return BoundsAreUsable(mBounds);
}

// Unscaled meshes reuse the values stored by finish(). Any other scale integrates the surface
// again over transformed vertices, which costs a pass over all triangles on each call.
bool ComputeConvexMass(const ConvexMesh& mesh, const PxMeshScale& scale, MassProperties& out)
{
    if (scale.isIdentity())
    {
        out.volume = mesh.mVolume;
        out.centre = mesh.mCentre;
        std::memcpy(out.inertia, mesh.mInertia, sizeof(out.inertia));
        return mesh.mVolume > 0;
    }
    const PxVec3 s = scale.scale;
    // An odd number of negative factors turns the surface inside out: (-1, 1, 1) does, (-1, -1, 1)
    // does not. Swapping two corners restores the outward winding; otherwise the volume would be
    // negative and finish() would refuse it.
    const bool mirrored = s.x * s.y * s.z < 0;
    VolumeIntegrals integrals;
    for (int t = 0; t < mesh.mTriangles.size(); t += 3)
    {
        const PxVec3 a = ApplyMeshScale(scale, mesh.mVertices[mesh.mTriangles[t]]);
        const PxVec3 b = ApplyMeshScale(scale, mesh.mVertices[mesh.mTriangles[t + 1]]);
        const PxVec3 c = ApplyMeshScale(scale, mesh.mVertices[mesh.mTriangles[t + 2]]);
        if (mirrored)
            integrals.add(a, c, b);
        else
            integrals.add(a, b, c);
    }
    return integrals.finish(out.volume, out.centre, out.inertia);
}

// The shape goes first because it was built over mArray. The vertex and index arrays that mArray
// points into are members, so they are destroyed only after this body has run.
TriangleMesh::~TriangleMesh()
{
    Delete(mBvh);
    Delete(mArray);
}

void TriangleMesh::release()
{
    if (--mReferences == 0)
    {
        if (Physics* physics = GetPhysics())
            --physics->mTriangleMeshCount;
        Delete(this);
    }
}

// Returns 16-bit indices when the mesh has them, otherwise 32-bit ones, or null when there are
// none. The caller has to know the width, as the pointer does not tell it.
const void* TriangleMesh::getTriangles() const
{
    if (mIndices16.size())
        return &mIndices16[0];
    return mIndices32.size() ? &mIndices32[0] : nullptr;
}

// Checks the arrays, then builds the Bullet structures over them. Loading calls this once, as the
// last step; cooking writes the stream without it, since the tree is not part of the stream.
bool TriangleMesh::finish()
{
    const PxU32 n = PxU32(mVertices.size());
    const PxU32 triangles = PxU32(mRemap.size());
    if (n < 3 || triangles == 0 || PxU32(mIndices32.size()) != triangles * 3)
        return false;
    // Bullet follows these indices straight into the vertex array while building the tree, so they
    // have to be in range before that.
    for (int i = 0; i < mIndices32.size(); ++i)
        if (mIndices32[i] >= n)
            return false;
    mBounds = BoundsOf(mVertices);
    if (!BoundsAreUsable(mBounds))
        return false;
    // Holds pointers into mIndices32 and mVertices, not copies: neither array may grow, shrink or
    // be reallocated after this. The 32-bit indices are used even for small meshes, as they are
    // filled in both cases.
    btIndexedMesh part;
    part.m_numTriangles = int(triangles);
    part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(&mIndices32[0]);
    part.m_triangleIndexStride = 3 * sizeof(PxU32);
    part.m_numVertices = int(n);
    part.m_vertexBase = reinterpret_cast<const unsigned char*>(&mVertices[0]);
    part.m_vertexStride = sizeof(PxVec3);
    part.m_vertexType = PHY_FLOAT;
    mArray = New<btTriangleIndexVertexArray>();
    mArray->addIndexedMesh(part, PHY_INTEGER);
    // The true asks for quantized bounds in the tree. The constructor builds the tree at once, so
    // the array must already have its part.
    mBvh = New<btBvhTriangleMeshShape>(mArray, true);
    return true;
}

// Volume, inertia and bounds are not written; the reader derives them again through finish().
bool WriteConvexStream(const ConvexMesh& mesh, PxOutputStream& stream)
{
    StreamWriter w(stream);
    WriteHeader(w, kKindConvex, 0);
    w.f32(mesh.mMargin);
    w.vectors(mesh.mVertices);
    w.u32(PxU32(mesh.mTriangles.size() / 3));
    for (int i = 0; i < mesh.mTriangles.size(); ++i)
        w.u16(mesh.mTriangles[i]);
    return w.finish();
}

// Returns a new mesh that the caller owns, or null after reporting an error. Whatever fails after
// the header, the half-built mesh is deleted here.
ConvexMesh* ReadConvexStream(PxInputStream& stream)
{
    const char* what = "PxPhysics::createConvexMesh";
    StreamReader r(stream);
    PxU8 flags = 0;
    if (!ReadHeader(r, kKindConvex, flags, what))
        return nullptr;
    ConvexMesh* mesh = New<ConvexMesh>();
    PxU32 vertexCount = 0, triangleCount = 0;
    // The chain stops at the first failure, so each count is checked before anything depends on
    // it. A closed triangulated hull of 256 vertices has 2 * 256 - 4 = 508 triangles, which fits
    // under the limit of 512.
    bool ok = r.f32(mesh->mMargin) && IsFinite(mesh->mMargin) && mesh->mMargin >= 0 && r.u32(vertexCount) &&
              vertexCount >= 4 && vertexCount <= kMaxHullVertices && r.vectors(mesh->mVertices, vertexCount) &&
              r.u32(triangleCount) && triangleCount >= 4 && triangleCount <= 2 * kMaxHullVertices;
    for (PxU32 i = 0; ok && i < triangleCount * 3; ++i)
    {
        PxU16 index = 0;
        ok = r.u16(index) && index < vertexCount;
        mesh->mTriangles.push_back(index);
    }
    // The checksum is compared before finish() so that altered data which still look plausible are
    // refused before mass properties are derived from them.
    ok = ok && r.checksum();
    if (!ok || !mesh->finish())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: the cooked stream is truncated or corrupt", what);
        Delete(mesh);
        return nullptr;
    }
    return mesh;
}

// The presence of 16-bit indices picks the width on disk, but the values come from mIndices32,
// which holds them for either width.
bool WriteTriangleStream(const TriangleMesh& mesh, PxOutputStream& stream)
{
    StreamWriter w(stream);
    const bool small = mesh.mIndices16.size() != 0;
    WriteHeader(w, kKindTriangles, small ? kFlag16BitIndices : 0);
    w.vectors(mesh.mVertices);
    w.u32(PxU32(mesh.mRemap.size()));
    for (int i = 0; i < mesh.mIndices32.size(); ++i)
    {
        if (small)
            w.u16(PxU16(mesh.mIndices32[i]));
        else
            w.u32(mesh.mIndices32[i]);
    }
    // One entry per kept triangle: its index in the description the mesh was cooked from.
    for (int i = 0; i < mesh.mRemap.size(); ++i)
        w.u32(mesh.mRemap[i]);
    return w.finish();
}

TriangleMesh* ReadTriangleStream(PxInputStream& stream)
{
    const char* what = "PxPhysics::createTriangleMesh";
    StreamReader r(stream);
    PxU8 flags = 0;
    if (!ReadHeader(r, kKindTriangles, flags, what))
        return nullptr;
    const bool small = (flags & kFlag16BitIndices) != 0;
    TriangleMesh* mesh = New<TriangleMesh>();
    PxU32 vertexCount = 0, triangleCount = 0;
    // Flag bits other than the index width are refused. With 16-bit indices the largest index is
    // 65535, so at most 65536 vertices can be addressed.
    bool ok = (flags & ~kFlag16BitIndices) == 0 && r.u32(vertexCount) && vertexCount >= 3 &&
              vertexCount <= kMaxMeshVertices && (!small || vertexCount <= 65536) &&
              r.vectors(mesh->mVertices, vertexCount) && r.u32(triangleCount) && triangleCount >= 1 &&
              triangleCount <= kMaxMeshTriangles;
    for (PxU32 i = 0; ok && i < triangleCount * 3; ++i)
    {
        PxU32 index = 0;
        // Small meshes fill both arrays: getTriangles() hands out the 16-bit one, while the Bullet
        // tree and the range check in finish() use the 32-bit one.
        if (small)
        {
            PxU16 index16 = 0;
            ok = r.u16(index16);
            index = index16;
            mesh->mIndices16.push_back(index16);
        }
        else
        {
            ok = r.u32(index);
        }
        ok = ok && index < vertexCount;
        mesh->mIndices32.push_back(index);
    }
    for (PxU32 i = 0; ok && i < triangleCount; ++i)
    {
        PxU32 remap = 0;
        ok = r.u32(remap);
        mesh->mRemap.push_back(remap);
    }
    ok = ok && r.checksum();
    if (!ok || !mesh->finish())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: the cooked stream is truncated or corrupt", what);
        Delete(mesh);
        return nullptr;
    }
    return mesh;
}

namespace
{
// Holds its own copy of the parameters, so later changes take effect only through setParams().
// release() destroys the object.
class Cooking final : public PxCooking
{
public:
    explicit Cooking(const PxCookingParams& params) : mParams(params) {}
    void release() override { Delete(this); }
    void setParams(const PxCookingParams& params) override { mParams = params; }
    const PxCookingParams& getParams() const override { return mParams; }
    bool cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream) override;
    bool cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream) override;

private:
    // Refuses a big-endian target before any work is done, since the stream is little-endian only.
    bool checkPlatform(const char* what) const
    {
        if (mParams.targetPlatform == PxPlatform::ePLAYSTATION3)
        {
            PX_KIT_ERROR(eINVALID_OPERATION, "%s: the cooked format has no big-endian form", what);
            return false;
        }
        return true;
    }

    PxCookingParams mParams;
};

bool Cooking::cookConvexMesh(const PxConvexMeshDesc& desc, PxOutputStream& stream)
{
    const char* what = "PxCooking::cookConvexMesh";
    if (!checkPlatform(what))
        return false;
    if (!desc.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: invalid description", what);
        return false;
    }
    btAlignedObjectArray<btVector3> points;
    for (PxU32 i = 0; i < desc.points.count; ++i)
    {
        PxVec3 p;
        std::memcpy(&p, PointAt(desc.points, i), sizeof(PxVec3));
        if (!p.isFinite())
        {
            PX_KIT_ERROR(eINVALID_PARAMETER, "%s: point %u is not finite", what, i);
            return false;
        }
        points.push_back(ToBt(p));
    }
    // Clamped to 4 to 256: a limit of 0 becomes 4, the fewest vertices that enclose a volume, and
    // 1000 becomes 256.
    const PxU32 limit = std::min<PxU32>(std::max<PxU32>(desc.vertexLimit, 4), kMaxHullVertices);
    ConvexMesh* mesh = New<ConvexMesh>();
    // The mesh is only a working copy, deleted below whether or not the write succeeds; the result
    // leaves through the stream. The skin width matters only when the inflate flag is set.
    bool ok = BuildHull(points, limit, (desc.flags & PxConvexFlag::eINFLATE_CONVEX) != 0, mParams.skinWidth, *mesh);
    if (!ok)
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: the points span no volume", what);
    else if (!(ok = WriteConvexStream(*mesh, stream)))
        PX_KIT_ERROR(eINVALID_OPERATION, "%s: the stream refused the write", what);
    Delete(mesh);
    return ok;
}

bool Cooking::cookTriangleMesh(const PxTriangleMeshDesc& desc, PxOutputStream& stream)
{
    const char* what = "PxCooking::cookTriangleMesh";
    if (!checkPlatform(what))
        return false;
    if (!desc.isValid())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: invalid description", what);
        return false;
    }
    TriangleMesh* mesh = New<TriangleMesh>();
    bool ok = true;
    // Every point is kept, even if no triangle ends up using it, so the description's indices stay
    // valid without renumbering.
    for (PxU32 i = 0; ok && i < desc.points.count; ++i)
    {
        PxVec3 p;
        std::memcpy(&p, PointAt(desc.points, i), sizeof(PxVec3));
        ok = p.isFinite();
        if (!ok)
            PX_KIT_ERROR(eINVALID_PARAMETER, "%s: point %u is not finite", what, i);
        mesh->mVertices.push_back(p);
    }
    const bool small = (desc.flags & PxMeshFlag::e16_BIT_INDICES) != 0;
    const bool flip = (desc.flags & PxMeshFlag::eFLIPNORMALS) != 0;
    for (PxU32 t = 0; ok && t < desc.triangles.count; ++t)
    {
        PxU32 v[3];
        const PxU8* base = PointAt(desc.triangles, t);
        for (int k = 0; k < 3; ++k)
        {
            if (small)
            {
                PxU16 i16;
                std::memcpy(&i16, base + 2 * k, 2);
                v[k] = i16;
            }
            else
            {
                std::memcpy(&v[k], base + 4 * k, 4);
            }
        }
        // Must precede the vertex lookups below, which use the indices unchecked.
        if (v[0] >= desc.points.count || v[1] >= desc.points.count || v[2] >= desc.points.count)
        {
            PX_KIT_ERROR(eINVALID_PARAMETER, "%s: triangle %u indexes beyond the %u points", what, t,
                         desc.points.count);
            ok = false;
            break;
        }
        // Swapping two corners reverses the winding and so the side the triangle faces; the first
        // corner stays in place.
        if (flip)
            std::swap(v[1], v[2]);
        const PxVec3 a = mesh->mVertices[int(v[0])], b = mesh->mVertices[int(v[1])], c = mesh->mVertices[int(v[2])];
        // Repeated indices are caught directly; the cross product also catches different vertices
        // at one position or on one line. If the second of three triangles is dropped, the remap
        // becomes 0, 2.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2] || (b - a).cross(c - a).magnitudeSquared() == 0)
            continue; // degenerate: dropped, the remap keeps the others' origins
        for (int k = 0; k < 3; ++k)
            mesh->mIndices32.push_back(v[k]);
        mesh->mRemap.push_back(t);
    }
    if (ok && mesh->mRemap.size() == 0)
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "%s: no triangle is left", what);
        ok = false;
    }
    // Done after filtering so that both arrays hold the same triangles. Each index is below the
    // point count, so the narrowing loses nothing.
    if (ok && small && desc.points.count <= 65536)
        for (int i = 0; i < mesh->mIndices32.size(); ++i)
            mesh->mIndices16.push_back(PxU16(mesh->mIndices32[i]));
    if (ok && !(ok = WriteTriangleStream(*mesh, stream)))
        PX_KIT_ERROR(eINVALID_OPERATION, "%s: the stream refused the write", what);
    Delete(mesh);
    return ok;
}
} // namespace
} // namespace kit

// Cooking relies on these checks before it reads the data: they ensure each point and each
// triangle fits within its stride. A triangle needs at least 6 bytes with 16-bit indices and 12
// with 32-bit ones.
bool PxTriangleMeshDesc::isValid() const
{
    if (points.count < 3 || !points.data || points.stride < sizeof(PxVec3) || triangles.count == 0 || !triangles.data)
        return false;
    const PxU32 indexSize = (flags & PxMeshFlag::e16_BIT_INDICES) ? 2 : 4;
    if (triangles.stride < 3 * indexSize)
        return false;
    if ((flags & PxMeshFlag::e16_BIT_INDICES) && points.count > 65536)
        return false;
    return points.count <= kit::kMaxMeshVertices && triangles.count <= kit::kMaxMeshTriangles;
}

// The compute flag is required because cooking always builds the hull from the points and takes no
// ready-made faces.
bool PxConvexMeshDesc::isValid() const
{
    return points.count >= 4 && points.data && points.stride >= sizeof(PxVec3) &&
           points.count <= kit::kMaxMeshVertices && (flags & PxConvexFlag::eCOMPUTE_CONVEX);
}

// The defaults follow the scene's unit of length, and the area with its square. A length of 1
// gives 0.025 and 0.06; a length of 100 gives 2.5 and 600.
PxCookingParams::PxCookingParams(const PxTolerancesScale& scale)
    : skinWidth(0.025f * scale.length), areaTestEpsilon(0.06f * scale.length * scale.length)
{
}

// The version must match exactly, and the foundation must be the very object PxGetFoundation()
// returns. Returns null otherwise; on success the caller ends the object's life with release().
PxCooking* PxCreateCooking(PxU32 version, PxFoundation& foundation, const PxCookingParams& params)
{
    if (version != PX_PHYSICS_VERSION || &foundation != PxGetFoundation())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxCreateCooking: version mismatch or foreign foundation");
        return nullptr;
    }
    return kit::New<kit::Cooking>(params);
}
} // namespace physx
