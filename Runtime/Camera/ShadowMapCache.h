#pragma once
// ShadowMapCache: the shadow maps one camera rendered in the current frame, keyed by light, so
// that a second render of the same camera within the frame (its other stereo eye) reuses a
// light's map and receiver values instead of drawing the map again. The camera creates the cache
// with itself and destroys it with itself; its render-state reset clears it after every render
// but a stereo one.
//
// Ownership: the cache holds each stored map (a temporary render texture of the pool) until it
// is cleared, which hands the maps back to the pool; a record that is not kept hands its map back
// at once, so no map of the frame is lost to the pool. Threads: main thread.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class RenderTexture;

// What the receivers of one light's shadows take: the map and its cascade values.
struct CachedShadowMap
{
    RenderTexture* shadowMap = nullptr;
    Matrix4x4f worldToShadow[4];
    float splitDistances[5] = {};
    Vector4f splitSpheres[4];
    int32_t cascadeCount = 0;
};

class ShadowMapCache
{
public:
    ShadowMapCache() = default;
    ShadowMapCache(const ShadowMapCache&) = delete;
    ShadowMapCache& operator=(const ShadowMapCache&) = delete;
    // Clears first: destroying the cache never strands a map outside the pool.
    ~ShadowMapCache();

    // The record stored under the key, or null.
    const CachedShadowMap* Find(int32_t key) const;
    // Keeps a copy under the key. When the key is cached already the first record stays and the
    // new record's map goes back to the pool (unless it is the cached map itself).
    void Store(const CachedShadowMap& record, int32_t key);
    // Returns every cached map to the pool, in key order, and forgets them.
    void Clear();

    bool IsEmpty() const { return m_Maps.empty(); }
    size_t GetCount() const { return m_Maps.size(); }

    static ShadowMapCache* Create();
    // Clears the cache, returning its maps, then frees it; null does nothing.
    static void Destroy(ShadowMapCache* cache);

private:
    core::map<int32_t, CachedShadowMap, std::less<int32_t>, kMemShadow> m_Maps;
};
