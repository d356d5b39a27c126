#pragma once
// The immediate-mode GUI as scripts meet it: a script manager that has loaded the core, text and
// immediate-mode GUI modules, script components made on active game objects, and stand-in
// scripts whose OnGUI writes what it saw into a shared log ("Name:type") and then does what the
// test asked of it by the game object's name (use the event, throw, leave by the exit
// exception, destroy another object). Main thread.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Player/InputEventRecord.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

class GameManager;
class GameObject;
class MonoBehaviour;
class MonoManager;

namespace imguitest
{
enum class Reaction
{
    kNone,
    kUse,
    kUseKeyDowns,
    kThrow,
    kExit,
};

struct Scripts
{
    OzmirtClass* plain;      // OnGUI, display 0
    OzmirtClass* secondOnly; // OnGUI for display 1 only
};
const Scripts& DeclareScripts();

class IMGUIScriptTest : public testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // An active game object of that name with a script of the class; layout as asked.
    MonoBehaviour& AddScript(const char* name, OzmirtClass* script, bool useLayout = true);
    static void React(const std::string& name, Reaction reaction);
    // The object named is destroyed by the named script's next OnGUI.
    static void DestroyFrom(const std::string& name, const MonoBehaviour& victim);
    static std::vector<std::string> TakeLog();

    static InputEventRecord Event(int32_t type, float x = 10.0f, float y = 20.0f, int32_t display = 0);

    std::vector<int32_t> m_Objects;

private:
    MonoManager* m_Scripts = nullptr;
    GameManager* m_SavedScripts = nullptr;
    bool m_WasPlaying = false;
};
} // namespace imguitest
