/*
 * Tests particles, packed four to a block, against PhysX shapes. IntersectParticles boxes all
 * particles, gathers the nearby shapes with one scene overlap, discards blocks and lanes by their
 * bounds and sweeps the rest, appending collision records and pushes; ApplyParticleForces later
 * hands those pushes to the bodies. OverlapParticles runs the same culling over colliders the
 * caller names and only writes a yes or no for each lane. In both, the shape entries and their
 * bounds are parallel arrays that must keep the same order and length.
 */
#include "Runtime/Physics/ParticleQueries.h"

#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Kits/PhysX/PxShape.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Physics/CastFilter.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Bounds are widened by this on every side, so touching bounds count as overlapping.
const float kBoundsSlack = 1e-5f;
// The sphere swept for a particle is smaller by this share of its radius and starts that much
// further back, so a particle resting on a surface still finds it.
const float kSkinFactor = 0.151f;
// Keeps the sphere valid for a particle of radius zero, as the kit needs a radius above zero.
const float kMinimumSweepRadius = 1e-6f;
// Travel of this length or less gives no usable direction, and dividing by it could divide by
// zero.
const float kMinimumTravel = 1e-6f;
// 4/3 pi: the volume of a sphere is this times the radius cubed.
const float kSphereVolumeFactor = 4.1887903f;

struct Bounds
{
    Vector3f minimum;
    Vector3f maximum;

    // The limits are inside out, so the first Add sets both corners. Left like this, the box
    // overlaps nothing.
    static Bounds Empty()
    {
        const float inf = std::numeric_limits<float>::infinity();
        return Bounds{Vector3f(inf, inf, inf), Vector3f(-inf, -inf, -inf)};
    }
    static Bounds Around(const Vector3f& centre, const Vector3f& extents)
    {
        return Bounds{centre - extents, centre + extents};
    }
    // A coordinate that is not a number leaves the box unchanged, because std::min and std::max
    // keep their first argument when the comparison fails.
    void Add(const Vector3f& p)
    {
        minimum = Vector3f(std::min(minimum.x, p.x), std::min(minimum.y, p.y), std::min(minimum.z, p.z));
        maximum = Vector3f(std::max(maximum.x, p.x), std::max(maximum.y, p.y), std::max(maximum.z, p.z));
    }
    void Grow(float by)
    {
        minimum -= Vector3f(by, by, by);
        maximum += Vector3f(by, by, by);
    }
    // The comparisons are inclusive, so boxes that share just a face overlap. A box with a
    // coordinate that is not a number overlaps nothing.
    bool Overlaps(const Bounds& o) const
    {
        return minimum.x <= o.maximum.x && o.minimum.x <= maximum.x && minimum.y <= o.maximum.y &&
               o.minimum.y <= maximum.y && minimum.z <= o.maximum.z && o.minimum.z <= maximum.z;
    }
};

// The kit's queries and the bodies they push belong to the main thread.
bool CheckParticleQueryThread()
{
    // Where no main thread is registered there is nothing to compare with, and the query goes
    // ahead.
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
        return true;
    ErrorString("Particle collision queries can only be made from the main thread; the query is refused.");
    return false;
}

// One lane of a block (sweep and overlap blocks share the lanes' layout).
struct Lane
{
    Vector3f previous;
    Vector3f next;
    float radius;
    int32_t index;

    // Copies lane i, from 0 to 3, out of the block's separate arrays; later changes to the block
    // do not show in the copy.
    template <typename Block> static Lane Of(const Block& block, int i)
    {
        return Lane{Vector3f(block.previousX[i], block.previousY[i], block.previousZ[i]),
                    Vector3f(block.newX[i], block.newY[i], block.newZ[i]), block.radius[i], block.index[i]};
    }
    // The box around the lane's path and sphere.
    Bounds PathBounds() const
    {
        // Built from the middle of the path and half its length: from x 0 to 4 with radius 0.5 the
        // middle is 2 and the extent 2.5, so the box runs from -0.5 to 4.5.
        const Vector3f half = (next - previous) * 0.5f;
        const Vector3f extents(std::fabs(half.x) + radius, std::fabs(half.y) + radius, std::fabs(half.z) + radius);
        return Bounds::Around((previous + next) * 0.5f, extents);
    }
};

// The box around every lane of every block, padding lanes included, widened by the largest
// radius and the slack.
template <typename Block> Bounds ParticleBounds(const dynamic_array<Block>& blocks)
{
    Bounds bounds = Bounds::Empty();
    float largestRadius = 0.0f;
    for (const Block& block : blocks)
    {
        // The index is not checked, so the position in a padding lane counts too; one far from the
        // particles would enlarge the box and bring in shapes that no particle is near.
        for (int i = 0; i < 4; ++i)
        {
            const Lane lane = Lane::Of(block, i);
            bounds.Add(lane.previous);
            bounds.Add(lane.next);
            largestRadius = std::max(largestRadius, lane.radius);
        }
    }
    bounds.Grow(largestRadius + kBoundsSlack);
    return bounds;
}

// A cheap test that lets the callers skip a whole block. Padding lanes may make it answer true
// needlessly, which costs time but adds no hit.
template <typename Block> bool BlockMeetsAny(const Block& block, const dynamic_array<Bounds>& shapeBounds)
{
    for (int i = 0; i < 4; ++i)
    {
        const Bounds lane = Lane::Of(block, i).PathBounds();
        for (const Bounds& shape : shapeBounds)
            if (lane.Overlaps(shape))
                return true;
    }
    return false;
}

// The local pose is applied first and the actor's pose second; the other order would misplace
// shapes that are offset on a rotated actor.
physx::PxTransform ShapePose(const BroadphaseShapeEntry& entry)
{
    return entry.actor->getGlobalPose() * entry.shape->getLocalPose();
}

Bounds EntryBounds(const BroadphaseShapeEntry& entry)
{
    Vector3f centre, extents;
    ComputeShapeWorldBounds(entry, centre, extents);
    return Bounds::Around(centre, extents);
}

// The engine's query filter that keeps no hit: it lists the accepted shapes, height fields in a
// list of their own, each list bounded by the caller's maximum.
class CollectBroadphaseTerrain : public CastFilter
{
public:
    // The others array needs room for maxCount entries, and the height field list is held by
    // reference, so both must outlive the query.
    CollectBroadphaseTerrain(int32_t layerMask, bool hitTriggers, int32_t maxCount, BroadphaseShapeEntry* others,
                             dynamic_array<BroadphaseShapeEntry>& heightFields)
        : CastFilter(physx::PxQueryHitType::eTOUCH, layerMask, hitTriggers), m_Max(maxCount), m_Others(others),
          m_HeightFields(heightFields)
    {
    }

    physx::PxQueryHitType::Enum preFilter(const physx::PxFilterData& filterData, const physx::PxShape* shape,
                                          const physx::PxRigidActor* actor, physx::PxHitFlags& flags) override
    {
        // The base filter decides first, so a shape it turns down takes up no place in either
        // list.
        if (CastFilter::preFilter(filterData, shape, actor, flags) == physx::PxQueryHitType::eNONE)
            return physx::PxQueryHitType::eNONE;
        const BroadphaseShapeEntry entry = {const_cast<physx::PxRigidActor*>(actor), const_cast<physx::PxShape*>(shape),
                                            -1};
        if (shape->getGeometryType() == physx::PxGeometryType::eHEIGHTFIELD)
        {
            if (static_cast<int32_t>(m_HeightFields.size()) < m_Max)
                m_HeightFields.push_back(entry);
        }
        else if (m_OtherCount < m_Max)
            m_Others[m_OtherCount++] = entry;
        // Dropped: the kit visits every overlapping shape and keeps none.
        return physx::PxQueryHitType::eNONE;
    }

    int32_t OtherCount() const { return m_OtherCount; }

private:
    // Bounds each list separately, so up to twice this many shapes can be held until
    // CollectBroadphaseShapes merges them.
    int32_t m_Max;
    BroadphaseShapeEntry* m_Others;
    int32_t m_OtherCount = 0;
    dynamic_array<BroadphaseShapeEntry>& m_HeightFields;
};

// The shapes around the particles and their bounds; empty when nothing is near.
void GatherShapes(const Bounds& particles, int32_t maxCount, int32_t layerMask, bool dynamic,
                  dynamic_array<BroadphaseShapeEntry>& entries, dynamic_array<Bounds>& bounds)
{
    // The array is sized to the maximum to serve as the output buffer and cut to the real count
    // afterwards. The caller has to make sure that maxCount is positive.
    entries.resize_uninitialized(static_cast<size_t>(maxCount));
    const Vector3f centre = (particles.minimum + particles.maximum) * 0.5f;
    const Vector3f half = (particles.maximum - particles.minimum) * 0.5f;
    const int32_t count = CollectBroadphaseShapes(centre, half, maxCount, entries.data(), layerMask, dynamic);
    entries.resize_uninitialized(static_cast<size_t>(count));
    bounds.resize_uninitialized(static_cast<size_t>(count));
    // bounds[i] belongs to entries[i]; the sweeps rely on this pairing to cull.
    for (int32_t i = 0; i < count; ++i)
        bounds[static_cast<size_t>(i)] = EntryBounds(entries[static_cast<size_t>(i)]);
}

// The cast from void is right only if a Collider pointer was stored in userData. It may be null,
// which SweepParticle checks.
Collider* ColliderOf(const physx::PxShape& shape)
{
    return static_cast<Collider*>(shape.userData);
}

// A collider without a body reports its own id in place of the body's.
int32_t BodyInstanceID(Collider& collider)
{
    Rigidbody* body = collider.GetRigidbody();
    return body != nullptr ? body->GetInstanceID() : collider.GetInstanceID();
}

// Sweeps one particle against the shapes whose bounds meet its lane's; fills the record's hit
// part and answers the collider hit, or null.
Collider* SweepParticle(float length, float radius, const Vector3f& start, const Vector3f& direction,
                        const Bounds& laneBounds, const dynamic_array<BroadphaseShapeEntry>& entries,
                        const dynamic_array<Bounds>& bounds, ParticleCollisionRecord& record)
{
    // The smaller sphere has to travel further to touch, and the skin is taken off the distance
    // again below. With radius 1, resting on a floor and moving straight down, a sphere of 0.849
    // hits after 0.151, which gives an adjusted distance of 0.
    const float skin = kSkinFactor * radius;
    const physx::PxSphereGeometry sphere(std::max(radius - skin, kMinimumSweepRadius));
    const physx::PxTransform spherePose(ToPx(start));
    float closest = std::numeric_limits<float>::infinity();
    Collider* result = nullptr;
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (!laneBounds.Overlaps(bounds[i]))
            continue;
        const BroadphaseShapeEntry& entry = entries[i];
        const ShapeGeometry geometry(*entry.shape);
        // No geometry for this shape means there is nothing to sweep against.
        if (geometry.Get() == nullptr)
            continue;
        physx::PxSweepHit hit;
        // With eMTD a sphere that already overlaps the shape reports a negative distance, its
        // penetration depth, together with the direction that separates the two.
        const physx::PxHitFlags flags =
            physx::PxHitFlag::eNORMAL | physx::PxHitFlag::eDISTANCE | physx::PxHitFlag::eMTD;
        // Lengthened by the skin so that the smaller sphere still reaches what the full one would
        // touch at the end of the path.
        if (!physx::PxGeometryQuery::sweep(ToPx(direction), length + skin, sphere, spherePose, *geometry.Get(),
                                           ShapePose(entry), hit, flags, 0.0f))
            continue;
        const float distance = hit.distance;
        const float adjusted = distance - skin;
        Collider* collider = ColliderOf(*entry.shape);
        // Written as a negated comparison so that a distance that is not a number is turned down
        // too. Triggers are dropped here even when the scene query let them in, so they neither
        // hide a solid shape behind them nor make a record.
        if (!(adjusted < closest) || collider == nullptr || collider->GetIsTrigger())
            continue;
        // Each nearer hit overwrites the record, so after the loop it describes the last one
        // accepted.
        record.colliderInstanceID = collider->GetInstanceID();
        record.bodyInstanceID = BodyInstanceID(*collider);
        record.start = start;
        record.direction = direction;
        record.normal = FromPx(hit.normal);
        if (distance > 0.0f)
        {
            // This is where the particle's centre stops, not the contact point on the surface. The
            // search goes on, as a later entry may be nearer.
            record.point = start + direction * adjusted;
            closest = adjusted;
            result = collider;
            continue;
        }
        // The sphere overlaps the shape at its start: pushed out along the separating normal.
        if (distance < 0.0f)
        {
            // The adjusted distance is negative here, so subtracting moves the point along the
            // normal. A distance of -0.2 with a skin of 0.151 gives -0.351, and the centre moves
            // out by 0.351.
            record.point = start - record.normal * adjusted;
            record.normal = -record.normal;
            result = collider;
        }
        else
            result = nullptr;
        // An overlap at the start ends the search: no shape further along the path matters once
        // the particle is already inside one.
        break;
    }
    return result;
}

// Whether a sphere of the lane's full radius, swept along its path, touches any used entry whose
// bounds meet the lane's.
bool ParticleTouchesShapes(const Lane& lane, float length, const Vector3f& direction, const Bounds& laneBounds,
                           const dynamic_array<BroadphaseShapeEntry>& entries, const dynamic_array<Bounds>& bounds)
{
    // The full radius is used without a skin, because only contact matters here and no position is
    // worked out from it.
    const physx::PxSphereGeometry sphere(lane.radius);
    const physx::PxTransform spherePose(ToPx(lane.previous));
    for (size_t i = 0; i < entries.size(); ++i)
    {
        if (!laneBounds.Overlaps(bounds[i]))
            continue;
        const ShapeGeometry geometry(*entries[i].shape);
        physx::PxSweepHit hit;
        // No hit flags are asked for, since the details are not read. The first touch settles the
        // answer, and triggers are not left out.
        if (geometry.Get() != nullptr &&
            physx::PxGeometryQuery::sweep(ToPx(direction), length, sphere, spherePose, *geometry.Get(),
                                          ShapePose(entries[i]), hit, physx::PxHitFlags(0), 0.0f))
            return true;
    }
    return false;
}

// Gives the travelled distance and its unit direction, or the caller's still vector for a lane
// that hardly moves. Travel of (3, 0, 4) gives length 5 and direction (0.6, 0, 0.8). The length is
// returned as measured in both cases.
void LengthAndDirection(const Lane& lane, const Vector3f& still, float& length, Vector3f& direction)
{
    const Vector3f travel = lane.next - lane.previous;
    length = Magnitude(travel);
    direction = length > kMinimumTravel ? travel / length : still;
}
} // namespace

// Returns how many entries were written, at most maxCount, in the order the kit visits them and
// not by distance. When there are more shapes than places, a nearer one can therefore be left out.
int32_t CollectBroadphaseShapes(const Vector3f& centre, const Vector3f& halfExtents, int32_t maxCount,
                                BroadphaseShapeEntry* entries, int32_t layerMask, bool dynamic)
{
    physx::PxScene* scene = GetPhysicsScene();
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    // No scene, no manager or no room for output counts as nothing found.
    if (scene == nullptr || manager == nullptr || maxCount < 1 || entries == nullptr)
        return 0;
    dynamic_array<BroadphaseShapeEntry> heightFields(kMemTempAlloc);
    heightFields.reserve(static_cast<size_t>(maxCount));
    // The filter writes the other shapes directly into the caller's array and the height fields
    // into the temporary list.
    CollectBroadphaseTerrain filter(layerMask, manager->GetQueriesHitTriggers(), maxCount, entries, heightFields);
    // Without ePREFILTER the kit would not call the filter, and both lists would stay empty.
    // Static shapes are always searched, dynamic ones only on request.
    physx::PxQueryFlags flags = physx::PxQueryFlag::eSTATIC | physx::PxQueryFlag::ePREFILTER;
    if (dynamic)
        flags |= physx::PxQueryFlag::eDYNAMIC;
    physx::PxOverlapBuffer unused;
    physx::PxSceneOverlap(*scene, physx::PxBoxGeometry(ToPx(halfExtents)), physx::PxTransform(ToPx(centre)), unused,
                          physx::PxQueryFilterData(physx::PxFilterData(), flags), &filter);
    const int32_t fields = static_cast<int32_t>(heightFields.size());
    // With room for 4, shapes A, B, C and height fields H1, H2, the count is 4 and the array ends
    // as A, B, H2, H1: C gives way to a height field. With room for 8 the count is 5 and nothing
    // is overwritten.
    const int32_t count = std::min(fields + filter.OtherCount(), maxCount);
    // Height fields fill the array from its end, over the tail of the other shapes.
    for (int32_t i = 0; i < fields && i < count; ++i)
        entries[count - 1 - i] = heightFields[static_cast<size_t>(i)];
    return count;
}

// The slack is added to the shape's side as well, on top of the slack in the particles' box.
void ComputeShapeWorldBounds(const BroadphaseShapeEntry& entry, Vector3f& centre, Vector3f& extents)
{
    const physx::PxBounds3 bounds = GetShapeWorldBounds(*entry.shape, ShapePose(entry));
    centre = FromPx(bounds.getCenter());
    extents = FromPx(bounds.getExtents()) + Vector3f(kBoundsSlack, kBoundsSlack, kBoundsSlack);
}

// Appends to collisions and forces without clearing them. It only records the pushes, so no body
// changes while the sweeps are running.
void IntersectParticles(const float (&deltaTime)[4], const dynamic_array<ParticleSweepBlock>& blocks,
                        int32_t particleCount, const ParticleCollisionParams& params,
                        dynamic_array<ParticleCollisionRecord>& collisions, dynamic_array<ParticleForceRecord>& forces)
{
    // The thread check comes last, so a call with nothing to do logs no error from any thread.
    if (params.maxCollisionShapes < 1 || blocks.empty() || !CheckParticleQueryThread())
        return;
    dynamic_array<BroadphaseShapeEntry> entries(kMemTempAlloc);
    dynamic_array<Bounds> bounds(kMemTempAlloc);
    GatherShapes(ParticleBounds(blocks), params.maxCollisionShapes, params.collidesWith, params.collidesWithDynamic,
                 entries, bounds);
    if (entries.empty())
        return;
    // The first lane's time step serves for all lanes.
    const float dt = deltaTime[0];
    const bool playing = IsPlayModeActive();
    for (const ParticleSweepBlock& block : blocks)
    {
        if (!BlockMeetsAny(block, bounds))
            continue;
        for (int i = 0; i < 4; ++i)
        {
            const Lane lane = Lane::Of(block, i);
            // Padding lanes carry an index outside the particle range and must give no record.
            if (lane.index < 0 || lane.index >= particleCount)
                continue;
            float length;
            Vector3f direction;
            // A lane that hardly moves gets a zero direction, so a hit found along its path leaves
            // the recorded point at its start.
            LengthAndDirection(lane, Vector3f(0, 0, 0), length, direction);
            ParticleCollisionRecord record = {};
            record.particleIndex = lane.index;
            record.start = lane.previous;
            record.direction = direction;
            Collider* collider = SweepParticle(length, lane.radius, lane.previous, direction, lane.PathBounds(),
                                               entries, bounds, record);
            if (collider == nullptr)
                continue;
            collisions.push_back(record);
            Rigidbody* body = collider->GetRigidbody();
            // The collision is already recorded; only the push depends on play mode, a body free
            // to move and a force above zero. A force that is not a number fails the negated
            // comparison as well.
            if (!playing || body == nullptr || body->GetIsKinematic() || !(params.colliderForce > 0.0f))
                continue;
            const Vector3f velocity = (lane.next - lane.previous) / dt;
            const float speed = Magnitude(velocity);
            // The speed check avoids dividing by zero; a particle without speed pushes with a zero
            // vector.
            const Vector3f unit = speed > 0.0f ? velocity / speed : Vector3f(0, 0, 0);
            float force = params.colliderForce;
            // Full strength when flying straight against the normal, half at 60 degrees from it,
            // and none when moving along the surface or away from it.
            if (params.multiplyColliderForceByCollisionAngle)
                force *= std::max(0.0f, -Dot(unit, record.normal));
            if (params.multiplyColliderForceByParticleSpeed)
                force *= speed;
            // With a collider force of 2, a speed of 3, a head-on hit and radius 0.5, all three
            // factors together give 2 * 1 * 3 * 0.5236, about 3.14.
            if (params.multiplyColliderForceByParticleSize)
                force *= kSphereVolumeFactor * lane.radius * lane.radius * lane.radius;
            // A step of no length gives no speed to push with.
            const Vector3f push = unit * force;
            // The record keeps a plain pointer to the body, so the forces have to be applied
            // before that body can be destroyed.
            if (IsFiniteVector(push))
                forces.push_back(ParticleForceRecord{push, record.point, body});
        }
    }
}

// To be called after IntersectParticles while the recorded bodies still exist; the null check does
// not notice a body that has been destroyed.
void ApplyParticleForces(const dynamic_array<ParticleForceRecord>& forces)
{
    for (const ParticleForceRecord& record : forces)
        if (record.body != nullptr)
            record.body->AddForceAtPosition(record.force, record.point, 0);
}

// Writes results only in blocks that come near one of the colliders. After an early return, or for
// a block further away, the results keep what the caller put there, so they need a starting value.
void OverlapParticles(dynamic_array<ParticleOverlapBlock>& blocks, Collider* const* colliders, int32_t colliderCount)
{
    if (blocks.empty() || colliders == nullptr || colliderCount <= 0 || !CheckParticleQueryThread())
        return;
    const Bounds particles = ParticleBounds(blocks);
    dynamic_array<BroadphaseShapeEntry> entries(kMemTempAlloc);
    dynamic_array<Bounds> bounds(kMemTempAlloc);
    for (int32_t i = 0; i < colliderCount; ++i)
    {
        Collider* collider = colliders[i];
        // Colliders without a shape, without a game object or inactive in the hierarchy are passed
        // over, so they count as not touched.
        if (collider == nullptr || collider->GetShape() == nullptr)
            continue;
        GameObject* go = collider->GetGameObjectPtr();
        if (go == nullptr || !go->IsActiveInHierarchy())
            continue;
        const BroadphaseShapeEntry entry = {collider->GetShape()->getActor(), collider->GetShape(), -1};
        const Bounds entryBounds = EntryBounds(entry);
        // Culled against the box of all particles once, so the work for each lane covers only
        // colliders that may matter.
        if (!entryBounds.Overlaps(particles))
            continue;
        entries.push_back(entry);
        bounds.push_back(entryBounds);
    }
    if (entries.empty())
        return;
    for (ParticleOverlapBlock& block : blocks)
    {
        if (!BlockMeetsAny(block, bounds))
            continue;
        for (int i = 0; i < 4; ++i)
        {
            const Lane lane = Lane::Of(block, i);
            float length;
            Vector3f direction;
            // A still lane is swept upward, since the sweep needs a unit direction; at a length of
            // 1e-6 or less the choice hardly affects the answer.
            LengthAndDirection(lane, Vector3f(0, 1, 0), length, direction);
            // Every lane of the block is written, padding included, as the index is not looked at
            // here.
            block.result[i] =
                ParticleTouchesShapes(lane, length, direction, lane.PathBounds(), entries, bounds) ? 1 : 0;
        }
    }
}
