#pragma once
// IIMGUI: what the layers below the immediate-mode GUI module ask of it, through the GUI slot of
// ModuleInterfaces.h. The script components run their OnGUI through it and join its list of GUI
// behaviours when they are enabled; the script-field serializers ask it for the managed GUIStyle
// class, so that style fields are stored only while the module is there.
//
// Threads: main thread (the serializers ask for the style class while they build their tables,
// when the scripting manager starts). The module owns everything it keeps; the behaviour's list
// node and GUI state record stay the behaviour's. Failure: nothing is thrown; an OnGUI that
// throws is reported by the module and counts as not having used the event.

#include <cstdint>

struct BehaviourListNode;
struct ObjectGUIState;
struct OzmirtClass;
struct OzmirtMethod;
struct OzmirtObject;

class IIMGUI
{
public:
    virtual ~IIMGUI() {}

    // Runs one behaviour's GUI method for the current event of the display's GUI state; whether
    // the event was used.
    virtual bool RunGUIMethod(int32_t display, ObjectGUIState& objectState, int32_t layout, int32_t skinMode,
                              OzmirtMethod* method, OzmirtObject* instance, int32_t instanceId) = 0;
    // Unlinks the node from any list and appends it to the GUI behaviour list.
    virtual void AddGUIBehaviour(BehaviourListNode& node) = 0;
    // The managed GUIStyle class; null before the GUI's script assembly is loaded.
    virtual OzmirtClass* GetGUIStyleClass() = 0;
    virtual void Unused1() = 0;
    virtual void Unused2() = 0;
    virtual int32_t Unused3() = 0;
    // The displays a script class's GUI method serves, as a bit mask (1: display 0 only).
    virtual int32_t GetGUITargetDisplays(OzmirtClass* klass) = 0;
};
