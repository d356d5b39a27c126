#pragma once
// A cache of world-collision hits keyed by a quantised position and the dominant axis of a
// direction, so that particles moving through the same cell the same way reuse one
// expensive query. Cells are cellSize wide in x and z and four times that in y. The stored
// hit (point, normal and two integers) is the caller's; the cache only keeps it. Not locked:
// the owner serialises access. A cell size that is not a positive finite number is logged
// and the call does nothing; coordinates far outside the integer range land in the outermost
// cells.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>
#include <functional>

class CollisionHitCache
{
public:
    struct Hit
    {
        Vector3f point;
        Vector3f normal;
        int32_t first;
        int32_t second;
    };
    static_assert(sizeof(Hit) == 32, "a stored hit is 32 bytes");

    // Keys carry the direction code (0..5) in their low three bits, so keys ending in 6 or 7
    // never come from a real cell and can mark empty and deleted buckets.
    static constexpr uint64_t kEmptyKey = 7;
    static constexpr uint64_t kDeletedKey = 6;

    CollisionHitCache();

    // Inserts the hit, or overwrites the stored one when the key is already present. False
    // only for a bad cell size.
    bool Insert(const Vector3f& point, const Vector3f& direction, const Vector3f& hitPoint, const Vector3f& hitNormal,
                int32_t first, int32_t second, float cellSize);
    // False when nothing is stored for the key (or the cell size is bad); the outputs are
    // then untouched.
    bool Lookup(const Vector3f& point, const Vector3f& direction, Vector3f& hitPoint, Vector3f& hitNormal,
                int32_t& first, int32_t& second, float cellSize) const;

    size_t GetCount() const { return m_Map.size(); }
    size_t GetBucketCount() const { return m_Map.bucket_count(); }
    void Clear() { m_Map.clear(); }

    static void ComputeCell(const Vector3f& point, float cellSize, int32_t cell[3]);
    // 0/1 for a dominant +x/-x, 2/3 for +y/-y, 4/5 for +z/-z.
    static uint32_t ComputeDirectionCode(const Vector3f& direction);
    static uint64_t ComputeKey(const Vector3f& point, const Vector3f& direction, float cellSize);

private:
    // The bucket hash is the key's upper half: the lower half holds the direction code.
    struct KeyHash
    {
        size_t operator()(uint64_t key) const { return static_cast<size_t>(key >> 32); }
    };
    typedef core::hash_map<uint64_t, Hit, KeyHash, std::equal_to<uint64_t>, kMemSTL> Map;

    static bool CheckCellSize(float cellSize);

    Map m_Map;
};
