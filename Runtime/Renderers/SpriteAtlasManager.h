#pragma once
// SpriteAtlasManager: the process-wide registry that binds sprites to sprite atlases late, by
// tag. Scripts register atlases (U2D.SpriteAtlasManager.Register); a sprite whose own atlas
// reference does not resolve but which names tags asks for the atlas of its tags; when none is
// registered the sprite waits under each of its tags, the tags are requested from scripts once
// in the next frame (the managed RequestAtlas, which raises atlasRequested), and registering an
// atlas of a waited-for tag binds every sprite waiting for it.
//   - Several atlases match: the one with the smallest instance id, with the warning "Sprite {0}
//     matches more than one atlases ({1}). Default to first atlas." ({1}: each tag then ",").
//   - Atlases that stopped resolving are skipped at once and purged in the next frame.
//   - A tag no script answers: "SpriteAtlasManager.atlasRequested wasn't listened to while {0}
//     requested." each time the requests go out; the tag and the ones after it stay requested.
// Tags are keyed by their bytes (XXH32): every tag, the empty one included, is a key like any
// other.
//
// The atlas asset class is not part of the engine: an atlas is any object for which the
// installed SpriteAtlasAccess answers a tag, and its packed render data is what that access
// finds under a sprite's render-data key (SpriteAtlasPackedData is a store an atlas class may
// keep it in). Without an access no object is an atlas.
//
// Main thread only; no locks. The one instance is made and destroyed by a start-up record, which
// also installs the per-frame update in the player loop's sprite-atlas slot and the sprite's
// atlas hooks; GetSpriteAtlasManager answers null outside the record's lifetime.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/ProbingHashMap.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Renderers/Sprite.h"

#include <cstdint>
#include <functional>
#include <unordered_map>

class Object;

// What the manager needs of an atlas object; the atlas class installs it.
struct SpriteAtlasAccess
{
    // The object's tag when it is an atlas, else null.
    const core::string* (*getTag)(Object& object);
    // The packed render data the atlas holds under the key, or null.
    const SpriteAtlasData* (*findPackedRenderData)(Object& atlas, const SpriteRenderDataKey& key);
};
// Kept by pointer; null removes it.
void SetSpriteAtlasAccess(const SpriteAtlasAccess* access);

// Packed render data by sprite render-data key, hashed by the SpookyHash of the key's 24 bytes
// folded to 32 bits. Two key values stand for empty and deleted buckets: a GUID of four
// 0xFFFFFFFF words with a second part of INT64_MIN or INT64_MIN + 1 cannot be stored (Add answers
// false).
class SpriteAtlasPackedData
{
public:
    SpriteAtlasPackedData();
    bool Add(const SpriteRenderDataKey& key, const SpriteAtlasData& data);
    const SpriteAtlasData* Find(const SpriteRenderDataKey& key) const;
    size_t GetCount() const { return m_Data.size(); }

    struct Key
    {
        uint32_t guid[4];
        int64_t second;
        bool operator==(const Key& other) const;
    };
    struct KeyHash
    {
        uint32_t operator()(const Key& key) const;
    };

private:
    ProbingHashMap<Key, uint32_t, KeyHash> m_Index;
    dynamic_array<SpriteAtlasData> m_Data;
};

// What a request of one tag came to.
enum SpriteAtlasRequestResult
{
    kSpriteAtlasRequestListened,
    kSpriteAtlasRequestNotListened,
    kSpriteAtlasRequestException,
};
typedef SpriteAtlasRequestResult (*SpriteAtlasRequestFunc)(const core::string& tag);

class SpriteAtlasManager
{
public:
    SpriteAtlasManager();
    virtual ~SpriteAtlasManager();
    SpriteAtlasManager(const SpriteAtlasManager&) = delete;
    SpriteAtlasManager& operator=(const SpriteAtlasManager&) = delete;

    // An id that names no atlas (0, destroyed, not an atlas) registers nothing.
    void Register(int32_t atlasInstanceId);
    // The atlas for the sprite's tags, or null (the sprite then waits and its new tags are
    // requested).
    Object* FindAtlasForSprite(Sprite& sprite);
    // The frame's step: the purge of dead atlases, then the requests.
    void Update();
    static const SpriteAtlasData* FindPackedRenderData(Object& atlas, const Sprite& sprite);

    bool IsRegistered(int32_t atlasInstanceId) const;
    // The registered ids of the tag, ascending; null for none.
    const dynamic_array<int32_t>* GetAtlases(const core::string& tag) const;
    size_t GetWaitingSpriteCount(const core::string& tag) const;
    const dynamic_array<core::string>& GetRequestedTags() const { return m_RequestedTags; }
    bool AreRequestsPending() const { return m_RequestsPending; }
    // How tags are requested: the scripts' RequestAtlas unless replaced (null restores it).
    void SetRequestFunction(SpriteAtlasRequestFunc function);

private:
    struct TagHash
    {
        size_t operator()(const core::string& tag) const;
    };
    template <typename Value>
    using TagMap = std::unordered_map<core::string, Value, TagHash, std::equal_to<core::string>,
                                      stl_allocator<std::pair<const core::string, Value>, kMemSpriteAtlas>>;

    void QueueSprite(const Sprite& sprite);
    void PurgeDeadAtlases();
    void SendRequests();

    TagMap<dynamic_array<int32_t>> m_AtlasesByTag;
    TagMap<dynamic_array<int32_t>> m_WaitingByTag;
    dynamic_array<core::string> m_RequestedTags;
    bool m_RequestsPending = false;
    bool m_AtlasListDirty = false;
    SpriteAtlasRequestFunc m_Request;
};

SpriteAtlasManager* GetSpriteAtlasManager();

void RegisterSpriteAtlasManagerRecord();
