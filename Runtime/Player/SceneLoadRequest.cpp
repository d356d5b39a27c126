/*
 * Holds one function pointer that the scene manager installs and passes each load request on to it
 * unchanged, so this code never names the scene manager.
 */
#include "Runtime/Player/SceneLoadRequest.h"

namespace
{
LoadSceneAsyncFunction s_LoadSceneAsync = nullptr;
}

void SetLoadSceneAsyncFunction(LoadSceneAsyncFunction function)
{
    s_LoadSceneAsync = function;
}

AsyncOperation* LoadSceneAsyncByNameOrIndex(const core::string& nameOrPath, int buildIndex, bool additive,
                                            bool mustCompleteNextFrame)
{
    if (s_LoadSceneAsync == nullptr)
        return nullptr;
    return s_LoadSceneAsync(nameOrPath, buildIndex, additive, mustCompleteNextFrame);
}
