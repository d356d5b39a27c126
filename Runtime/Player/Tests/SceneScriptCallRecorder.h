#pragma once
// Test support: what scripts would be told of scenes, written down as "loaded <handle> <mode>",
// "unloaded <handle>" and "active <previous> <new>" while a recorder is installed. Main thread.

#include "Runtime/Player/RuntimeSceneManager.h"

#include <string>
#include <vector>

class SceneScriptCallRecorder
{
public:
    SceneScriptCallRecorder()
    {
        Current() = this;
        SetSceneScriptCalls(&kCalls);
    }
    ~SceneScriptCallRecorder()
    {
        SetSceneScriptCalls(nullptr);
        Current() = nullptr;
    }
    SceneScriptCallRecorder(const SceneScriptCallRecorder&) = delete;
    SceneScriptCallRecorder& operator=(const SceneScriptCallRecorder&) = delete;

    std::vector<std::string> calls;

private:
    static SceneScriptCallRecorder*& Current()
    {
        static SceneScriptCallRecorder* s_Current = nullptr;
        return s_Current;
    }
    static void Add(const std::string& call)
    {
        if (Current() != nullptr)
            Current()->calls.push_back(call);
    }
    static void Loaded(int32_t handle, int32_t mode)
    {
        Add("loaded " + std::to_string(handle) + " " + std::to_string(mode));
    }
    static void Unloaded(int32_t handle) { Add("unloaded " + std::to_string(handle)); }
    static void ActiveChanged(int32_t previous, int32_t current)
    {
        Add("active " + std::to_string(previous) + " " + std::to_string(current));
    }
    static constexpr SceneScriptCalls kCalls = {&Loaded, &Unloaded, &ActiveChanged};
};
