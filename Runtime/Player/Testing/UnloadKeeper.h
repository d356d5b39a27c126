#pragma once
// For tests of the unused-asset unload: everything that lives when the keeper is made belongs to
// the suites around the test and is kept through the find-live-objects list, the way an engine
// system keeps what it holds; Hold keeps an object the test itself holds. The keeper leaves the
// list when it goes. Main thread.

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/UnloadUnusedAssets.h"

#include <cstdint>
#include <vector>

class UnloadKeeper
{
public:
    UnloadKeeper()
    {
        dynamic_array<int32_t> ids(kMemTempAlloc);
        Object::CollectInstanceIdsOfType(Object::GetTypeStatic(), ids, false);
        m_Kept.assign(ids.begin(), ids.end());
        GetGlobalCallbackTable().findLiveObjects.Register(&Keep, this);
    }
    ~UnloadKeeper() { GetGlobalCallbackTable().findLiveObjects.Unregister(&Keep, this); }
    UnloadKeeper(const UnloadKeeper&) = delete;
    UnloadKeeper& operator=(const UnloadKeeper&) = delete;

    void Hold(int32_t instanceId) { m_Held.push_back(instanceId); }

private:
    static void Keep(void* self, void* collector)
    {
        const UnloadKeeper& keeper = *static_cast<const UnloadKeeper*>(self);
        for (int32_t id : keeper.m_Kept)
            MarkInstanceIdLive(collector, id);
        for (int32_t id : keeper.m_Held)
            MarkInstanceIdLive(collector, id);
    }

    std::vector<int32_t> m_Kept;
    std::vector<int32_t> m_Held;
};
