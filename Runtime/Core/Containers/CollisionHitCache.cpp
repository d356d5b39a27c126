/*
 * Stores hits in a hash map keyed by a point's grid cell and a direction's main axis. Insert and
 * Lookup build the key alike, so a lookup can return a hit stored for another point in the same
 * cell. The cell size is not part of the key, so both calls must use the same one.
 */
#include "Runtime/Core/Containers/CollisionHitCache.h"

#include "Runtime/Core/Hash/CityHash.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cmath>
#include <cstring>

namespace
{
// Float to int conversion is undefined outside the int range (and for NaN).
int32_t FloorToCell(float value)
{
    const double floored = std::floor(static_cast<double>(value));
    // Only NaN differs from itself; it lands in cell 0.
    if (!(floored == floored))
        return 0;
    if (floored <= -2147483648.0)
        return INT32_MIN;
    if (floored >= 2147483647.0)
        return INT32_MAX;
    return static_cast<int32_t>(floored);
}
} // namespace

// sparsehash starts with 32 buckets.
CollisionHitCache::CollisionHitCache()
{
    // The map needs its empty key before the first insert, and neither reserved key may be stored.
    m_Map.set_empty_key(kEmptyKey);
    m_Map.set_deleted_key(kDeletedKey);
}

bool CollisionHitCache::CheckCellSize(float cellSize)
{
    if (cellSize > 0.0f && std::isfinite(cellSize))
        return true;
    ErrorStringMsg("CollisionHitCache: the cell size %g is not a positive number.", static_cast<double>(cellSize));
    return false;
}

void CollisionHitCache::ComputeCell(const Vector3f& point, float cellSize, int32_t cell[3])
{
    cell[0] = FloorToCell(point.x / cellSize);
    // Cells are four times as tall in y: with a cell size of 2, x = 9 gives cell 4 but y = 9 gives
    // cell 1.
    cell[1] = FloorToCell(point.y / (4.0f * cellSize));
    cell[2] = FloorToCell(point.z / cellSize);
}

uint32_t CollisionHitCache::ComputeDirectionCode(const Vector3f& d)
{
    const float ax = std::fabs(d.x);
    const float ay = std::fabs(d.y);
    const float az = std::fabs(d.z);
    // The largest component picks the axis, ties going to x, then y: (0.5, -0.8, 0.1) gives 3, and
    // a zero vector gives 1.
    if (ax >= ay && ax >= az)
        return d.x <= 0.0f ? 1u : 0u;
    if (ay >= az)
        return d.y > 0.0f ? 2u : 3u;
    return d.z > 0.0f ? 4u : 5u;
}

uint64_t CollisionHitCache::ComputeKey(const Vector3f& point, const Vector3f& direction, float cellSize)
{
    int32_t cell[3];
    ComputeCell(point, cellSize, cell);
    unsigned char bytes[sizeof(cell)];
    std::memcpy(bytes, cell, sizeof(cell));
    // Codes run from 0 to 5, so they fit the three low bits cleared from the hash.
    return (CityHash64(bytes, sizeof(bytes)) & ~uint64_t(7)) | ComputeDirectionCode(direction);
}

bool CollisionHitCache::Insert(const Vector3f& point, const Vector3f& direction, const Vector3f& hitPoint,
                               const Vector3f& hitNormal, int32_t first, int32_t second, float cellSize)
{
    if (!CheckCellSize(cellSize))
        return false;
    const Hit hit = {hitPoint, hitNormal, first, second};
    std::pair<Map::iterator, bool> result = m_Map.insert(Map::value_type(ComputeKey(point, direction, cellSize), hit));
    // insert leaves an existing entry alone, so the newer hit is written over it here.
    if (!result.second && result.first != m_Map.end())
        result.first->second = hit;
    return true;
}

bool CollisionHitCache::Lookup(const Vector3f& point, const Vector3f& direction, Vector3f& hitPoint,
                               Vector3f& hitNormal, int32_t& first, int32_t& second, float cellSize) const
{
    if (!CheckCellSize(cellSize))
        return false;
    Map::const_iterator found = m_Map.find(ComputeKey(point, direction, cellSize));
    // On a miss the output arguments keep their values.
    if (found == m_Map.end())
        return false;
    hitPoint = found->second.point;
    hitNormal = found->second.normal;
    first = found->second.first;
    second = found->second.second;
    return true;
}
