/*
 * Holds two maps keyed by tag, one of registered atlas ids and one of waiting sprite ids, and
 * moves sprites from the second to an atlas as one arrives. A sprite's lookup comes in through the
 * hook table to FindAtlasForSprite, which either picks a registered atlas or queues the sprite and
 * its new tags. Update later sends those tags out, and Register closes the circle by binding the
 * waiting sprites through Sprite::SetAtlas. Both maps hold ids instead of pointers, so objects may
 * be destroyed while listed and are resolved again at use.
 */
#include "Runtime/Renderers/SpriteAtlasManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <xxhash.h>

#include <algorithm>
#include <climits>
#include <cstring>

namespace
{
SpriteAtlasManager* s_Manager = nullptr;
// Borrowed, so the table must outlive its installation.
const SpriteAtlasAccess* s_Access = nullptr;

constexpr uint32_t kTagSeed = 0x8F37154Bu;

// The object of the id when it is an atlas, and its tag.
Object* ResolveAtlas(int32_t id, const core::string** tag = nullptr)
{
    // Id 0 is the null reference, and without an access table nothing could answer a tag.
    if (id == 0 || s_Access == nullptr)
        return nullptr;
    Object* object = PPtr<Object>(id).Get();
    if (object == nullptr)
        return nullptr;
    // The tag string stays the property of the access side. The out parameter is written only on
    // success.
    const core::string* found = s_Access->getTag(*object);
    if (found == nullptr)
        return nullptr;
    if (tag != nullptr)
        *tag = found;
    return object;
}

// Keeps the list ascending, which IsRegistered's binary search relies on. With {3, 8}, inserting 5
// lands before the 8, while inserting 8 finds its equal and changes nothing.
void InsertSortedUnique(dynamic_array<int32_t>& ids, int32_t id)
{
    auto at = std::lower_bound(ids.begin(), ids.end(), id);
    if (at == ids.end() || *at != id)
        ids.insert(at, id);
}

// The default request function. A class cache or method that is not there counts as nobody
// listening, so SendRequests stops and keeps the tag for later.
SpriteAtlasRequestResult RequestAtlasFromScripts(const core::string& tag)
{
    const CoreModuleClassCache* cache = GetCoreModuleClassCache();
    ScriptingMethodPtr method = cache != nullptr ? cache->m_SpriteAtlasManagerRequestAtlas : nullptr;
    if (method == nullptr)
        return kSpriteAtlasRequestNotListened;
    ManagedCall call(method);
    call.AddString(tag.c_str());
    // The exception comes back here instead of being logged by the call.
    ScriptingObjectPtr exception = nullptr;
    const bool listened = call.InvokeBool(&exception);
    // Tested before the bool, which says nothing once the script has thrown.
    if (exception != nullptr)
        return kSpriteAtlasRequestException;
    return listened ? kSpriteAtlasRequestListened : kSpriteAtlasRequestNotListened;
}

// The sprite's side of the manager.
bool IsLoadedAtlas(int32_t id)
{
    return ResolveAtlas(id) != nullptr;
}

int32_t FindAtlasForSpriteHook(Sprite& sprite)
{
    Object* atlas = s_Manager != nullptr ? s_Manager->FindAtlasForSprite(sprite) : nullptr;
    return atlas != nullptr ? atlas->GetInstanceID() : 0;
}

const SpriteAtlasData* FindPackedRenderDataHook(int32_t atlasId, const SpriteRenderDataKey& key)
{
    Object* atlas = ResolveAtlas(atlasId);
    // A resolved atlas implies that s_Access is set, because ResolveAtlas answers null without it.
    return atlas != nullptr ? s_Access->findPackedRenderData(*atlas, key) : nullptr;
}

const SpriteAtlasHooks kSpriteHooks = {&IsLoadedAtlas, &FindAtlasForSpriteHook, &FindPackedRenderDataHook};

void UpdatePhase()
{
    if (s_Manager != nullptr)
        s_Manager->Update();
}

void CreateSpriteAtlasManager(void*)
{
    // The manager is made before the hooks and the loop slot that lead to it are installed.
    s_Manager = VIREL_NEW(SpriteAtlasManager, kMemSpriteAtlas)();
    SetSpriteAtlasHooks(&kSpriteHooks);
    GetPlayerLoopCallbacks().slots[kPlayerLoopSpriteAtlasSlot] = &UpdatePhase;
}

void DestroySpriteAtlasManager(void*)
{
    // The slot and the hooks go first, so neither can lead to the manager while it is being
    // deleted.
    GetPlayerLoopCallbacks().slots[kPlayerLoopSpriteAtlasSlot] = nullptr;
    SetSpriteAtlasHooks(nullptr);
    VIREL_DELETE(s_Manager, kMemSpriteAtlas);
    s_Manager = nullptr;
}

// The two differ only in the second part. A key is reserved only as a whole: the same GUID with a
// second part of 0 can be stored.
const SpriteAtlasPackedData::Key kEmptyKey = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, INT64_MIN};
const SpriteAtlasPackedData::Key kDeletedKey = {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, INT64_MIN + 1};

SpriteAtlasPackedData::Key KeyOf(const SpriteRenderDataKey& key)
{
    SpriteAtlasPackedData::Key packed;
    std::memcpy(packed.guid, key.first.data, sizeof(packed.guid));
    packed.second = key.second;
    return packed;
}
} // namespace

void SetSpriteAtlasAccess(const SpriteAtlasAccess* access)
{
    s_Access = access;
}

bool SpriteAtlasPackedData::Key::operator==(const Key& other) const
{
    return std::memcmp(guid, other.guid, sizeof(guid)) == 0 && second == other.second;
}

uint32_t SpriteAtlasPackedData::KeyHash::operator()(const Key& key) const
{
    // GUID and second part are laid out without gaps, so equal keys always hash the same 24 bytes.
    uint8_t bytes[24];
    std::memcpy(bytes, key.guid, 16);
    std::memcpy(bytes + 16, &key.second, 8);
    const Hash128 hash = ComputeHash128(bytes, sizeof(bytes));
    const uint64_t a = hash.GetWord(0);
    const uint64_t b = hash.GetWord(1);
    // XORs the four 32-bit halves together. With a = 0x0000000100000002 and b = 4 the result is 2
    // ^ 1 ^ 4 ^ 0 = 7.
    return uint32_t(a) ^ uint32_t(a >> 32) ^ uint32_t(b) ^ uint32_t(b >> 32);
}

SpriteAtlasPackedData::SpriteAtlasPackedData()
    : m_Index(kEmptyKey, kDeletedKey, kMemSpriteAtlas, kProbingGrowHalfLoadShrinkFifth), m_Data(kMemSpriteAtlas)
{
}

bool SpriteAtlasPackedData::Add(const SpriteRenderDataKey& key, const SpriteAtlasData& data)
{
    const Key packed = KeyOf(key);
    // The index would take such a key for an empty or deleted bucket.
    if (packed == kEmptyKey || packed == kDeletedKey)
        return false;
    if (const uint32_t* index = m_Index.Find(packed))
    {
        // A repeated key overwrites its entry in place, so the count and the other positions stay
        // as they are.
        m_Data[*index] = data;
        return true;
    }
    // The value is the position that push_back fills next: with two entries stored, the third gets
    // 2. Setting the index first means a failure leaves both containers in step.
    if (!m_Index.Set(packed, uint32_t(m_Data.size())))
        return false;
    m_Data.push_back(data);
    return true;
}

// The pointer leads into m_Data, so a later Add may move the entry away from under it.
const SpriteAtlasData* SpriteAtlasPackedData::Find(const SpriteRenderDataKey& key) const
{
    const uint32_t* index = m_Index.Find(KeyOf(key));
    return index != nullptr ? &m_Data[*index] : nullptr;
}

size_t SpriteAtlasManager::TagHash::operator()(const core::string& tag) const
{
    return XXH32(tag.c_str(), tag.size(), kTagSeed);
}

SpriteAtlasManager::SpriteAtlasManager() : m_RequestedTags(kMemSpriteAtlas), m_Request(&RequestAtlasFromScripts) {}

SpriteAtlasManager::~SpriteAtlasManager() = default;

void SpriteAtlasManager::SetRequestFunction(SpriteAtlasRequestFunc function)
{
    m_Request = function != nullptr ? function : &RequestAtlasFromScripts;
}

// Files the atlas under the tag it has now, then serves the sprites waiting for that tag.
// Registering an atlas again adds no second id but still serves whoever waits.
void SpriteAtlasManager::Register(int32_t atlasInstanceId)
{
    const core::string* tag = nullptr;
    if (ResolveAtlas(atlasInstanceId, &tag) == nullptr)
        return;
    // An own copy, so the second lookup does not depend on the atlas's string.
    const core::string key(*tag);
    auto entry = m_AtlasesByTag.find(key);
    if (entry == m_AtlasesByTag.end())
        entry = m_AtlasesByTag.emplace(key, dynamic_array<int32_t>(kMemSpriteAtlas)).first;
    InsertSortedUnique(entry->second, atlasInstanceId);

    auto waiting = m_WaitingByTag.find(key);
    if (waiting == m_WaitingByTag.end())
        return;
    // Binding may queue other sprites; take the list out first.
    dynamic_array<int32_t> sprites(kMemDynamicArray);
    sprites.swap(waiting->second);
    // Removing the entry also rearms the request: QueueSprite asks for a tag only when it creates
    // the tag's waiting entry.
    m_WaitingByTag.erase(waiting);
    // A sprite destroyed while it waited no longer resolves and is skipped.
    for (int32_t id : sprites)
        if (Sprite* sprite = PPtr<Sprite>(id).Get())
            sprite->SetAtlas(atlasInstanceId);
}

// Gathers the live atlases of all the sprite's tags, orders them by id and takes the first. With
// atlas 40 under one tag and atlas 12 under another, 12 is returned and the warning is logged. A
// sprite without tags gets null and is queued nowhere.
Object* SpriteAtlasManager::FindAtlasForSprite(Sprite& sprite)
{
    dynamic_array<Object*> candidates(kMemTempAlloc);
    for (const core::string& tag : sprite.GetAtlasTags())
    {
        auto entry = m_AtlasesByTag.find(tag);
        if (entry == m_AtlasesByTag.end())
            continue;
        for (int32_t id : entry->second)
        {
            // A dead id is only flagged here, because erasing it would disturb the list being
            // walked. Update purges it.
            if (Object* atlas = ResolveAtlas(id))
                candidates.push_back(atlas);
            else
                m_AtlasListDirty = true;
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Object* a, const Object* b) { return a->GetInstanceID() < b->GetInstanceID(); });
    // The same atlas can be met twice, for instance when a sprite repeats a tag. Sorting has put
    // such repeats side by side, as std::unique needs.
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    if (candidates.empty())
    {
        QueueSprite(sprite);
        return nullptr;
    }
    if (candidates.size() > 1)
    {
        // Lists the atlases' own tags in id order, not the sprite's: tags "ui" and "hud" give
        // "ui,hud,".
        core::string tags(kMemTempAlloc);
        for (Object* atlas : candidates)
        {
            tags += *s_Access->getTag(*atlas);
            tags += ",";
        }
        WarningStringMsg("Sprite %s matches more than one atlases (%s). Default to first atlas.", sprite.GetName(),
                         tags.c_str());
    }
    return candidates[0];
}

// Adds the sprite's id under each of its tags. Only the first sprite to wait for a tag causes a
// request; later ones join the existing entry.
void SpriteAtlasManager::QueueSprite(const Sprite& sprite)
{
    for (const core::string& tag : sprite.GetAtlasTags())
    {
        const core::string key(tag.c_str(), tag.size(), kMemSpriteAtlas);
        auto entry = m_WaitingByTag.find(key);
        if (entry != m_WaitingByTag.end())
        {
            entry->second.push_back(sprite.GetInstanceID());
            continue;
        }
        dynamic_array<int32_t> ids(kMemDynamicArray);
        ids.push_back(sprite.GetInstanceID());
        m_WaitingByTag.emplace(key, ids);
        // The tag may still be listed from an earlier round that was not delivered.
        if (std::find(m_RequestedTags.begin(), m_RequestedTags.end(), key) == m_RequestedTags.end())
            m_RequestedTags.push_back(key);
        m_RequestsPending = true;
    }
}

void SpriteAtlasManager::Update()
{
    if (m_AtlasListDirty)
        PurgeDeadAtlases();
    if (m_RequestsPending)
        SendRequests();
}

// Drops ids that no longer resolve. remove_if keeps the order of the rest, so {3, 5, 8} with 5
// dead becomes {3, 8} and stays searchable.
void SpriteAtlasManager::PurgeDeadAtlases()
{
    for (auto entry = m_AtlasesByTag.begin(); entry != m_AtlasesByTag.end();)
    {
        dynamic_array<int32_t>& ids = entry->second;
        ids.erase(std::remove_if(ids.begin(), ids.end(), [](int32_t id) { return ResolveAtlas(id) == nullptr; }),
                  ids.end());
        // erase already answers the next entry, hence no increment in the loop header. Dropping
        // emptied tags lets GetAtlases answer null for them.
        entry = ids.empty() ? m_AtlasesByTag.erase(entry) : std::next(entry);
    }
    m_AtlasListDirty = false;
}

void SpriteAtlasManager::SendRequests()
{
    // Cleared before the calls, because a request may queue sprites and set it again. Clearing it
    // afterwards would lose that.
    m_RequestsPending = false;
    // Byte-wise, a shorter tag first on a common prefix.
    std::sort(m_RequestedTags.begin(), m_RequestedTags.end(),
              [](const core::string& a, const core::string& b)
              {
                  // Compares only the common length: "ui" and "ui2" tie on two bytes, then the
                  // sizes 2 and 3 put "ui" first.
                  const int order = std::memcmp(a.c_str(), b.c_str(), std::min(a.size(), b.size()));
                  return order != 0 ? order < 0 : a.size() < b.size();
              });
    m_RequestedTags.erase(std::unique(m_RequestedTags.begin(), m_RequestedTags.end()), m_RequestedTags.end());
    // Each request may register atlases (and so queue sprites anew): walk a copy.
    dynamic_array<core::string> tags(m_RequestedTags);
    // Counts the leading tags that were answered, since the first failure ends the walk. With a,
    // b, c and nobody listening at b it is 1: a leaves the list, b and c stay.
    size_t delivered = 0;
    for (const core::string& tag : tags)
    {
        const SpriteAtlasRequestResult result = m_Request(tag);
        if (result == kSpriteAtlasRequestException)
        {
            LogMessage("Sprite Atlas : Exception triggering SpriteAtlasManager.atlasRequested callback.", 0, __FILE__,
                       __LINE__, kLogModeError | kLogModeFlagException);
            break;
        }
        if (result == kSpriteAtlasRequestNotListened)
        {
            WarningStringMsg("SpriteAtlasManager.atlasRequested wasn't listened to while %s requested.", tag.c_str());
            break;
        }
        ++delivered;
    }
    // What was delivered leaves the list; the rest goes out with the next request.
    for (size_t i = 0; i < delivered; ++i)
    {
        // Looked up by value, as the callbacks may have added tags to the list meanwhile.
        auto at = std::find(m_RequestedTags.begin(), m_RequestedTags.end(), tags[i]);
        if (at != m_RequestedTags.end())
            m_RequestedTags.erase(at);
    }
}

const SpriteAtlasData* SpriteAtlasManager::FindPackedRenderData(Object& atlas, const Sprite& sprite)
{
    if (s_Access == nullptr || s_Access->getTag(atlas) == nullptr)
        return nullptr;
    return s_Access->findPackedRenderData(atlas, sprite.GetRenderDataKey());
}

// Searches every tag's list and does not resolve the id, so a destroyed atlas still counts as
// registered until the purge.
bool SpriteAtlasManager::IsRegistered(int32_t atlasInstanceId) const
{
    for (const auto& entry : m_AtlasesByTag)
        if (std::binary_search(entry.second.begin(), entry.second.end(), atlasInstanceId))
            return true;
    return false;
}

// The pointer leads into the map and holds only until the tag's entry is purged.
const dynamic_array<int32_t>* SpriteAtlasManager::GetAtlases(const core::string& tag) const
{
    auto entry = m_AtlasesByTag.find(tag);
    return entry != m_AtlasesByTag.end() ? &entry->second : nullptr;
}

// Counts queue entries, not distinct sprites: one that looked its atlas up twice in vain is
// counted twice.
size_t SpriteAtlasManager::GetWaitingSpriteCount(const core::string& tag) const
{
    auto entry = m_WaitingByTag.find(tag);
    return entry != m_WaitingByTag.end() ? entry->second.size() : 0;
}

SpriteAtlasManager* GetSpriteAtlasManager()
{
    return s_Manager;
}

void RegisterSpriteAtlasManagerRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSpriteAtlasManager, &DestroySpriteAtlasManager, 0);
}
