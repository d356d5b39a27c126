#pragma once
// Test set-up that several suites of the script-component library share, on the main thread:
// a frame loop driven by a hand-moved clock, a recorder of logged messages, a fixture base for
// suites that make script assets, and small helpers to build game objects with scripts.
// Everything here is owned by the test that made it; Stop/TearDown put back what was there.

#include "Runtime/Objects/TimeSource.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class DelayedCallManager;
class GameObject;
class MonoBehaviour;
class MonoManager;
class Object;
class TypeRegistry;

namespace scriptstest
{
// A clock the test moves by hand: every time reads `time`, the frame count is `frame`.
struct FrameClock : ITimeSource
{
    double time = 0.0;
    int32_t frame = 0;
    double GetFixedTime() const override { return time; }
    double GetFrameTime() const override { return time; }
    double GetCurrentTime() const override { return time; }
    int32_t GetFrameCount() const override { return frame; }
};

// The suite's own classes, filled by `declare` on the first call once the shared assemblies
// exist. One set per Classes type, so each suite keeps its own struct.
template <typename Classes> const Classes& DeclareOnce(void (*declare)(Classes&))
{
    static Classes s_Classes = {};
    static bool s_Declared = false;
    Get();
    if (!s_Declared)
    {
        s_Declared = true;
        declare(s_Classes);
    }
    return s_Classes;
}

// The core module's class of that name, declared when the shared stand-in lacks it.
OzmirtClass* EnsureCoreClass(const char* name, OzmirtClass* parent, int32_t size);

// The clock as the time source and a fresh delayed-call manager in its table slot, between
// Start and Stop. Stop deletes the manager (dropping whatever is still queued) and puts back
// the one that was in the slot.
class TestFrameLoop
{
public:
    void Start();
    void Stop();
    // One frame in the player loop's order: the clock moves one frame and 0.02 s, then start
    // calls, one fixed step, Update, LateUpdate, end of frame and the finalizer releases.
    void RunFrame();

    FrameClock& Clock() { return m_Clock; }
    DelayedCallManager& Calls() { return *m_Calls; }

private:
    FrameClock m_Clock;
    DelayedCallManager* m_Previous = nullptr;
    DelayedCallManager* m_Calls = nullptr;
};

// The message of every line logged between StartRecordingLog (which empties the list) and
// StopRecordingLog.
void StartRecordingLog();
void StopRecordingLog();
std::vector<std::string>& RecordedLog();

// For a death test's child: the console goes to stderr, and each logged line first prints
// "context is the behaviour" when it was logged for the object with this instance id, or
// "context is another".
void LogContextToStderr(int32_t expectedInstanceId);

// Prepares the suite's type registry with the transform classes as well (see
// ObjectTestSupport::PrepareTypeRegistry); null when it could not.
TypeRegistry* PrepareTypeRegistryWithTransforms();

// A game object with a transform, under the father's transform when one is given; activated
// when asked.
GameObject* MakeGameObjectWithTransform(const char* name, GameObject* father, bool active);

// A script component added to the game object first, then bound to the class, as a script's
// AddComponent does.
MonoBehaviour* AddScriptComponent(GameObject& go, OzmirtClass* klass);

// For suites that make script assets and other objects: the shared manager and classes, and
// the objects the test keeps, deleted after it.
class ScriptAssetTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }

    MonoManager* m_Manager = nullptr;
    const Assemblies* m_Classes = nullptr;
    std::vector<Object*> m_Made;
};
} // namespace scriptstest
