/*
 * Turns queued input events and drawing passes into calls of script GUI methods, one display at a
 * time. Two player loop hooks enter the manager, which copies an event into the display's GUIState
 * and walks its list of behaviours. A call goes out through the behaviour and comes back through
 * the hook table into the module, which runs the managed method. Whether the event was used
 * returns through a file-level flag, and its type through the state's current event. Before
 * initialization and after cleanup the hooks find null pointers and do nothing or give a default.
 */
#include "Runtime/IMGUI/IMGUIModule.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlAllocator.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include <algorithm>
#include <cstdint>
#include <set>

namespace
{
constexpr int32_t kRepaintEventType = 7;
constexpr int32_t kMouseMoveEventType = 2;
constexpr int kDisplayStackSize = 128;
constexpr const char kDefaultSkinName[] = "GameSkin/GameSkin.guiskin";

using ScriptEventSet = std::set<const InputEventRecord*, std::less<const InputEventRecord*>,
                                stl_allocator<const InputEventRecord*, kMemEditorGui>>;

IMGUIModule* s_Module = nullptr;
GUIManager* s_Manager = nullptr;
GUIState* s_States[kGUIMaxDisplays] = {};
int32_t s_DisplayStack[kDisplayStackSize];
// Index of the top element, not a count: -1 means the stack is empty, and GetCurrentGUIState then
// falls back to display 0.
int s_DisplayStackTop = -1;
// An instance id instead of a pointer, so that a skin destroyed in the meantime is noticed when
// the id no longer resolves.
int32_t s_DefaultSkinId = 0;
bool s_DefaultSkinMissing = false;
int32_t s_StyleDefaultFont = 0;
// What the last GUI method run through the behaviours' slot answered.
bool s_LastGUIMethodUsed = false;
// Holds addresses only and owns none of the events. It is created by the first
// RememberScriptEvent, so the other users have to accept null.
ScriptEventSet* s_ScriptEvents = nullptr;

bool IsValidDisplay(int32_t display)
{
    return display >= 0 && display < kGUIMaxDisplays;
}

// A managed call whose exception comes back to the caller instead of ending the process: the
// GUI's own calls around a script's GUI method run script code too.
ScriptingObjectPtr InvokeCatching(ManagedCall& call, void* instance, ScriptingObjectPtr& exception)
{
    // Cleared first because callers test it even when no call is made: a null method gives a null
    // result and no exception.
    exception = nullptr;
    if (call.GetMethod() == nullptr)
        return nullptr;
    return ManagedRuntime::InvokeMethod(call.GetMethod(), instance, const_cast<void**>(call.GetArgumentPointers()),
                                        &exception);
}

void CallEndGUI(int32_t layout, int32_t instanceId)
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    if (classes == nullptr || classes->m_GUIUtilityEndGUI == nullptr)
        return;
    ManagedCall call(classes->m_GUIUtilityEndGUI);
    call.AddInt(layout);
    ScriptingObjectPtr exception = nullptr;
    InvokeCatching(call, nullptr, exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, instanceId);
}

void CallBeginGUI(int32_t skinMode, int32_t instanceId, int32_t layout)
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    if (classes == nullptr || classes->m_GUIUtilityBeginGUI == nullptr)
        return;
    ManagedCall call(classes->m_GUIUtilityBeginGUI);
    call.AddInt(skinMode);
    call.AddInt(instanceId);
    call.AddInt(layout);
    ScriptingObjectPtr exception = nullptr;
    InvokeCatching(call, nullptr, exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, instanceId);
}

// Whether the managed side takes the exception as an orderly exit of the GUI pass.
bool CallEndGUIFromException(ScriptingObjectPtr managedException, int32_t instanceId)
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    if (classes == nullptr || classes->m_GUIUtilityEndGUIFromException == nullptr)
        return false;
    ManagedCall call(classes->m_GUIUtilityEndGUIFromException);
    call.AddObject(managedException);
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = InvokeCatching(call, nullptr, exception);
    if (exception != nullptr)
    {
        ManagedRuntime::LogException(exception, instanceId);
        return false;
    }
    // A missing result counts as a refusal, so RunGUIMethod then logs the script's exception.
    return result != nullptr && *static_cast<const bool*>(ManagedRuntime::Unbox(result));
}

void MakeMasterEventCurrent(int32_t display)
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    if (classes == nullptr || classes->m_EventInternalMakeMasterEventCurrent == nullptr)
        return;
    ManagedCall call(classes->m_EventInternalMakeMasterEventCurrent);
    call.AddInt(display);
    ScriptingObjectPtr exception = nullptr;
    InvokeCatching(call, nullptr, exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

void NotifyMouseMoved()
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_SendMouseEventsSetMouseMoved == nullptr)
        return;
    ManagedCall call(classes->m_SendMouseEventsSetMouseMoved);
    ScriptingObjectPtr exception = nullptr;
    InvokeCatching(call, nullptr, exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

void PushDisplay(int32_t display)
{
    if (s_DisplayStackTop + 1 < kDisplayStackSize)
        s_DisplayStack[++s_DisplayStackTop] = display;
}

void PopDisplay()
{
    if (s_DisplayStackTop >= 0)
        --s_DisplayStackTop;
}

// The behaviours' GUI-method slot.
void RunGUIMethodHook(void* eventContext, ObjectGUIState& state, int32_t layout, int32_t skinMode,
                      ScriptingMethodPtr method, ScriptingObjectPtr instance, int32_t instanceId)
{
    // Reset before the module check, so an early return cannot leave the previous method's answer
    // for CallBehaviour to read.
    s_LastGUIMethodUsed = false;
    if (s_Module == nullptr)
        return;
    // The context pointer is no address: CallBehaviour packs the display number into it, and this
    // takes it out again.
    const int32_t display = int32_t(reinterpret_cast<intptr_t>(eventContext));
    s_LastGUIMethodUsed = s_Module->RunGUIMethod(display, state, layout, skinMode, method, instance, instanceId);
}

int32_t RegisterGUIClassHook(ScriptingClassPtr klass)
{
    // The answer is a bit mask of displays; 1 has only bit 0 set and so means display 0.
    return s_Module != nullptr ? s_Module->GetGUITargetDisplays(klass) : 1;
}

void AddGUINodeHook(BehaviourListNode& node)
{
    if (s_Module != nullptr)
        s_Module->AddGUIBehaviour(node);
}

const MonoBehaviourGUIHooks kBehaviourHooks = {&RegisterGUIClassHook, &AddGUINodeHook, &RunGUIMethodHook};

void InstallBehaviourHooks()
{
    SetMonoBehaviourGUIHooks(&kBehaviourHooks);
}

void RemoveBehaviourHooks()
{
    // The table is recognized by its address, so hooks that someone else installed later stay in
    // place.
    if (&GetMonoBehaviourGUIHooks() == &kBehaviourHooks)
        SetMonoBehaviourGUIHooks(nullptr);
}

void ProcessGUIEventQueueHook()
{
    if (s_Manager != nullptr)
        s_Manager->ProcessGUIEventQueue();
}

void RepaintDisplayHook()
{
    if (s_Manager != nullptr)
        s_Manager->RepaintDisplay(GetPlayerRenderingDisplay());
}

void RegisteredIMGUIModule() {}
} // namespace

// ---- GUI states

GUIState::GUIState(int32_t display)
    : color(1.0f, 1.0f, 1.0f, 1.0f), backgroundColor(1.0f, 1.0f, 1.0f, 1.0f), contentColor(1.0f, 1.0f, 1.0f, 1.0f),
      displayIndex(display)
{
    // The state starts with an event of its own, so currentEvent is null only after
    // ForgetScriptEvent has taken one away or during destruction.
    SetCurrentEvent(VIREL_NEW(InputEventRecord, kMemEditorGui)(display), true);
}

GUIState::~GUIState()
{
    SetCurrentEvent(nullptr, false);
}

void GUIState::SetCurrentEvent(InputEventRecord* event, bool owned)
{
    // Setting the same event again must not free it. Ownership can be gained here but not given
    // up: an owned event passed with owned false stays owned.
    if (currentEvent == event)
    {
        ownsCurrentEvent = ownsCurrentEvent || owned;
        return;
    }
    if (ownsCurrentEvent)
        VIREL_DELETE(currentEvent, kMemEditorGui);
    currentEvent = event;
    ownsCurrentEvent = owned;
}

void GUIState::BeginGUIMethod(ObjectGUIState* state)
{
    objectState = state;
    if (state != nullptr)
    {
        // The control bookkeeping restarts for every call, because one behaviour may run twice for
        // one event, first for layout and then for the event itself, with the same object state.
        state->m_ControlIndex = 1;
        state->m_FirstKeyControl = state->m_LastKeyControl = -1;
        state->m_PreviousKeyControl = state->m_NextKeyControl = -1;
        state->m_HasKeyControl = false;
        state->m_KeyControlCount = 0;
    }
    color = backgroundColor = contentColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    enabled = 1;
    changed = 0;
    depth = 1;
    // Paired with the decrement in EndGUIMethod, which RunGUIMethod reaches both after a normal
    // return and after an exception.
    ++nestingDepth;
}

void GUIState::EndGUIMethod()
{
    textBuffer.clear();
    textBufferWide[0].clear();
    textBufferWide[1].clear();
    objectState = nullptr;
    --nestingDepth;
}

GUIState* GetGUIStateForDisplay(int32_t display)
{
    return IsValidDisplay(display) ? s_States[display] : nullptr;
}

GUIState* GetCurrentGUIState()
{
    return GetGUIStateForDisplay(s_DisplayStackTop >= 0 ? s_DisplayStack[s_DisplayStackTop] : 0);
}

// ---- Script events

void RememberScriptEvent(InputEventRecord* event)
{
    if (s_ScriptEvents == nullptr)
        s_ScriptEvents = VIREL_NEW(ScriptEventSet, kMemEditorGui)();
    s_ScriptEvents->insert(event);
}

void ForgetScriptEvent(InputEventRecord* event)
{
    if (s_ScriptEvents != nullptr)
        s_ScriptEvents->erase(event);
    // The pointer is dropped without a delete, since the event belongs to the script. The state
    // may then have no current event at all, even in the middle of a dispatch, which is why the
    // code after each GUI method checks for null.
    for (GUIState* state : s_States)
        if (state != nullptr && state->currentEvent == event)
        {
            state->currentEvent = nullptr;
            state->ownsCurrentEvent = false;
        }
}

bool IsScriptEvent(const InputEventRecord* event)
{
    // Compares addresses and never reads the event, so a pointer whose event is already gone can
    // still be asked about.
    return event != nullptr && s_ScriptEvents != nullptr && s_ScriptEvents->count(event) != 0;
}

// ---- The manager

GUIManager::GUIManager() : m_Behaviours{&m_Behaviours, &m_Behaviours}, m_LastEventUsed(false), m_LayoutOrder()
{
    for (int display = 0; display < kGUIMaxDisplays; ++display)
    {
        m_LastEvents[display].Init(display);
        m_SavedKeyboardControl[display] = 0;
    }
}

GUIManager::~GUIManager()
{
    // The nodes belong to the behaviours and outlive the list. Their links are cleared so that
    // none keeps pointing at the list head, which is a member of this manager. The next link is
    // read before it is wiped.
    BehaviourListLink* link = m_Behaviours.next;
    while (link != &m_Behaviours)
    {
        BehaviourListLink* next = link->next;
        link->prev = nullptr;
        link->next = nullptr;
        link = next;
    }
}

void GUIManager::AddBehaviour(BehaviourListNode& node)
{
    // Leaving the old place first makes a second add move the node to the end instead of breaking
    // the links around it. The head links to itself when the list is empty, so the insertion needs
    // no special case.
    node.RemoveFromList();
    node.prev = m_Behaviours.prev;
    node.next = &m_Behaviours;
    m_Behaviours.prev->next = &node;
    m_Behaviours.prev = &node;
}

int GUIManager::GetBehaviourCount() const
{
    int count = 0;
    for (const BehaviourListLink* link = m_Behaviours.next; link != &m_Behaviours; link = link->next)
        ++count;
    return count;
}

// CallOnGUI hands back no answer here, so the result travels through s_LastGUIMethodUsed: cleared
// before the call, set by RunGUIMethodHook, read, and cleared again. If the behaviour never
// reaches the hook, the answer is false.
bool GUIManager::CallBehaviour(MonoBehaviour* behaviour, int32_t instanceId, int32_t display, bool layout)
{
    // The id is looked up before the pointer is followed, since an earlier GUI method may have
    // destroyed this behaviour.
    if (Object::IDToPointer(instanceId) != behaviour)
        return false;
    s_LastGUIMethodUsed = false;
    behaviour->CallOnGUI(reinterpret_cast<void*>(intptr_t(display)), layout ? 1 : 0, 0);
    const bool used = s_LastGUIMethodUsed;
    s_LastGUIMethodUsed = false;
    return used;
}

// Works on the state's copy of the event in up to three steps: behaviours without layout get the
// event at once, those with layout get a layout call that also yields their depth, and then the
// sorted ones get the event itself. Scripts change the state's copy; only its type is written back
// to the caller's record.
void GUIManager::DispatchEvent(InputEventRecord& event, bool inputEvent)
{
    const int32_t display = event.displayIndex;
    GUIState* state = GetGUIStateForDisplay(display);
    if (state == nullptr)
    {
        ErrorStringMsg("A GUI event for display %d was not dispatched: there are displays 0 to %d.", display,
                       kGUIMaxDisplays - 1);
        return;
    }
    MakeMasterEventCurrent(display);
    // A script may have cleaned up its current event since the last dispatch, leaving null here;
    // the copy below needs an event to write into.
    if (state->currentEvent == nullptr)
        state->SetCurrentEvent(VIREL_NEW(InputEventRecord, kMemEditorGui)(display), true);
    *state->currentEvent = event;
    const int32_t typeBefore = event.rawType;
    PushDisplay(display);
    // Keyboard control is kept per display between dispatches: loaded here and stored again on
    // both ways out that follow.
    state->keyboardControl = m_SavedKeyboardControl[display];
    state->pixelsPerPoint = 1.0f;

    if (m_Behaviours.next == &m_Behaviours)
    {
        m_SavedKeyboardControl[display] = state->keyboardControl;
        m_LastEventUsed = false;
        PopDisplay();
        return;
    }

    // The walk takes the list as it is now: behaviours may leave or join while GUI methods run,
    // and each is asked again by instance id before its call.
    struct Listed
    {
        MonoBehaviour* behaviour;
        int32_t instanceId;
    };
    // Behaviour and id are stored as a pair, because the pointer alone cannot show whether the
    // object still exists.
    dynamic_array<Listed> listed(kMemTempAlloc);
    for (BehaviourListLink* link = m_Behaviours.next; link != &m_Behaviours; link = link->next)
    {
        MonoBehaviour* behaviour = static_cast<MonoBehaviour*>(static_cast<BehaviourListNode*>(link)->owner);
        if (behaviour != nullptr)
            listed.push_back(Listed{behaviour, behaviour->GetInstanceID()});
    }

    dynamic_array<Listed> layoutCandidates(kMemTempAlloc);
    bool usedWithoutLayout = false;
    for (const Listed& entry : listed)
    {
        if (Object::IDToPointer(entry.instanceId) != entry.behaviour)
            continue;
        // One bit per display: for display 2 the test is against 4, so a mask of 5 takes displays
        // 0 and 2 and leaves out display 1.
        if ((entry.behaviour->GetGUIId() & (1 << display)) == 0)
            continue;
        // The non-layout behaviours are called in list order until one uses the event. The
        // remaining ones are then skipped, but layout candidates are still collected, as their
        // layout pass runs in any case.
        if (entry.behaviour->GetUseGUILayout())
            layoutCandidates.push_back(entry);
        else if (!usedWithoutLayout)
            usedWithoutLayout = CallBehaviour(entry.behaviour, entry.instanceId, display, false);
    }

    m_LayoutOrder.clear();
    if (!layoutCandidates.empty() && state->currentEvent != nullptr)
    {
        // Read after the non-layout calls, so when one of them has used the event, it is the used
        // type that is saved and put back after the layout pass.
        const int32_t savedType = state->currentEvent->rawType;
        state->currentEvent->rawType = InputEventRecord::kLayout;
        for (const Listed& entry : layoutCandidates)
        {
            if (Object::IDToPointer(entry.instanceId) != entry.behaviour)
                continue;
            CallBehaviour(entry.behaviour, entry.instanceId, display, true);
            // The depth has to be read right after the call: the state is shared by all behaviours
            // of the display, and the next BeginGUIMethod sets it back to 1.
            m_LayoutOrder.push_back(LayoutEntry{state->depth, entry.behaviour, entry.instanceId});
            if (state->currentEvent == nullptr)
                break;
        }
        // The smallest depth comes first and counts as front. The sort must be stable so that
        // equal depths keep list order: A, B and C with depths 1, 0 and 1 become B, A, C. Input
        // then goes B, A, C and drawing C, A, B.
        std::stable_sort(m_LayoutOrder.begin(), m_LayoutOrder.end(),
                         [](const LayoutEntry& a, const LayoutEntry& b) { return a.depth < b.depth; });
        if (state->currentEvent != nullptr)
            state->currentEvent->rawType = savedType;
    }

    if (typeBefore != kRepaintEventType && inputEvent)
    {
        // The flag carries over from the dispatch before. In this branch only a mouse press or
        // release can raise it, and an unused event does not lower it; the drawing pass clears it.
        state->mouseUsed = m_LastEventUsed ? 1 : 0;
        bool used = usedWithoutLayout;
        if (!usedWithoutLayout)
            for (const LayoutEntry& entry : m_LayoutOrder)
                if ((used = CallBehaviour(entry.behaviour, entry.instanceId, display, true)))
                    break;
        if (typeBefore == InputEventRecord::kMouseDown || typeBefore == InputEventRecord::kMouseUp)
            state->mouseUsed = (state->mouseUsed != 0 || used) ? 1 : 0;
    }
    else
    {
        state->mouseUsed = 0;
        m_LastEventUsed = false;
        // Backwards, so that the front entry is drawn last and ends up on top. The decrement
        // inside the test suits the unsigned index: size 3 visits 2, 1, 0, and size 0 visits
        // nothing.
        for (size_t i = m_LayoutOrder.size(); i-- > 0;)
            CallBehaviour(m_LayoutOrder[i].behaviour, m_LayoutOrder[i].instanceId, display, true);
    }

    m_SavedKeyboardControl[display] = state->keyboardControl;
    m_LastEventUsed = state->mouseUsed != 0;
    // Tested on the carried flag, so this also runs for later events that nobody used, until the
    // flag is cleared.
    if (m_LastEventUsed)
        NotifyMouseMoved();
    // ProcessGUIEventQueue reads this type to decide on removal. If the current event is gone, the
    // caller's type stays as it was and the event remains queued.
    if (state->currentEvent != nullptr)
        event.rawType = state->currentEvent->rawType;
    PopDisplay();
}

void GUIManager::ProcessGUIEventQueue()
{
    GUIEventManager* queue = GetGUIEventManager();
    if (queue == nullptr)
        return;
    // Taken before the dispatch, because used events are erased from the queue below and
    // RepaintDisplay still needs the latest one.
    for (int display = 0; display < kGUIMaxDisplays; ++display)
        if (const InputEventRecord* last = queue->FindLastForDisplay(display))
            m_LastEvents[display] = *last;
    // Removal waits until the loop has ended, so the indices stay valid while events are being
    // dispatched.
    dynamic_array<int> used(kMemTempAlloc);
    for (int index = 0; index < queue->Size(); ++index)
    {
        const InputEventRecord* queued = queue->At(index);
        if (queued == nullptr || queued->rawType == kMouseMoveEventType)
            continue;
        // Dispatching a copy leaves the queued record untouched, whatever type the GUI methods
        // give the event.
        InputEventRecord copy(*queued);
        DispatchEvent(copy, true);
        if (copy.rawType == InputEventRecord::kUsed)
            used.push_back(index);
    }
    // The indices were collected in rising order and are erased from the highest down, so no erase
    // shifts one still to come: for 1 and 3, entry 3 goes first and entry 1 keeps its place.
    for (size_t i = used.size(); i-- > 0;)
        queue->Erase(used[i]);
}

void GUIManager::RepaintDisplay(int32_t display)
{
    if (!IsValidDisplay(display))
        return;
    // Drawing the GUI clears the input manager's reset request, so a request made earlier in the
    // frame does not reset the input at its end.
    if (InputManager* input = GetInputManager())
        input->SetResetRequested(false);
    // Starts from the display's last event so that drawing sees the same mouse position and other
    // fields; before any event has arrived, this is the record set up in the constructor.
    InputEventRecord repaint(m_LastEvents[display]);
    repaint.rawType = kRepaintEventType;
    repaint.displayIndex = display;
    DispatchEvent(repaint, false);
}

GUIManager* GetGUIManager()
{
    return s_Manager;
}

// ---- The module's operations

bool IMGUIModule::RunGUIMethod(int32_t display, ObjectGUIState& objectState, int32_t layout, int32_t skinMode,
                               ScriptingMethodPtr method, ScriptingObjectPtr instance, int32_t instanceId)
{
    GUIState* state = GetGUIStateForDisplay(display);
    // Returning here, before anything has begun, leaves the clip stack and the nesting depth
    // balanced.
    if (state == nullptr || state->currentEvent == nullptr || method == nullptr || instance == nullptr)
        return false;
    InputEventRecord& event = *state->currentEvent;
    state->clip.SetPixelsPerPoint(state->pixelsPerPoint);
    // The clip state needs the pixels per point before it begins, and both it and the state must
    // be ready before the managed BeginGUI, which can already run script code.
    state->clip.Begin(event);
    state->BeginGUIMethod(&objectState);
    CallBeginGUI(skinMode, instanceId, layout);

    ScriptingObjectPtr exception = nullptr;
    ManagedRuntime::InvokeMethod(method, instance, nullptr, &exception);
    if (exception != nullptr)
    {
        // This call takes the place of CallEndGUI; the two are alternatives and never both run for
        // one method. The entries are then dropped at once instead of being ended one by one.
        const bool orderlyExit = CallEndGUIFromException(exception, instanceId);
        state->clip.Clear();
        state->EndGUIMethod();
        if (!orderlyExit)
        {
            ManagedRuntime::LogException(exception, instanceId);
            return false;
        }
        // An orderly exit still counts as a use when the script marked the event before leaving.
        // The current event is read again because the script may have replaced or removed it.
        return state->currentEvent != nullptr && state->currentEvent->rawType == InputEventRecord::kUsed;
    }
    CallEndGUI(layout, instanceId);
    state->EndGUIMethod();
    // The method may have made a script's event current; the clip state ends on what is current.
    if (state->currentEvent == nullptr)
        return false;
    state->clip.End(*state->currentEvent);
    return state->currentEvent->rawType == InputEventRecord::kUsed;
}

void IMGUIModule::AddGUIBehaviour(BehaviourListNode& node)
{
    if (s_Manager != nullptr)
        s_Manager->AddBehaviour(node);
}

ScriptingClassPtr IMGUIModule::GetGUIStyleClass()
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    return classes != nullptr ? classes->m_GUIStyle : nullptr;
}

int32_t IMGUIModule::GetGUITargetDisplays(ScriptingClassPtr klass)
{
    const IMGUIModuleClassCache* classes = GetIMGUIModuleClassCache();
    // Without a class or the managed lookup, the behaviour is shown on display 0 only.
    if (klass == nullptr || classes == nullptr || classes->m_GUITargetAttributeGetGUITargetAttrValue == nullptr)
        return 1;
    ManagedCall call(classes->m_GUITargetAttributeGetGUITargetAttrValue);
    call.AddObject(ManagedRuntime::GetTypeObject(klass));
    call.AddString("OnGUI");
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = InvokeCatching(call, nullptr, exception);
    if (exception != nullptr || result == nullptr)
        return 1;
    const int32_t displays = *static_cast<const int32_t*>(ManagedRuntime::Unbox(result));
    // The managed side's -1 is turned into mask 1. Left alone, it would have every bit set and
    // match all displays in DispatchEvent.
    return displays == -1 ? 1 : displays;
}

Object* GetDefaultGUISkin()
{
    // A cached id that no longer resolves is not an error: the code goes on and looks the skin up
    // again.
    if (s_DefaultSkinId != 0)
        if (Object* skin = Object::IDToPointer(s_DefaultSkinId))
            return skin;
    // Every GUI pass asks for the skin: a missing resource is reported once, not once a pass.
    if (s_DefaultSkinMissing)
        return nullptr;
    BuiltinResourceTable* table = GetBuiltinResourceTable();
    // A table that is not ready does not count as a missing skin, so the flag stays clear and a
    // later call tries again.
    if (table == nullptr || !table->IsReady())
        return nullptr;
    Object* skin = table->Find(MonoBehaviour::GetTypeStatic(), kDefaultSkinName);
    s_DefaultSkinId = skin != nullptr ? skin->GetInstanceID() : 0;
    s_DefaultSkinMissing = skin == nullptr;
    return skin;
}

core::string& GetGUICopyBuffer()
{
    // Created on first use and independent of the module's lifecycle, so its text survives cleanup
    // and a new initialization.
    static core::string s_CopyBuffer;
    return s_CopyBuffer;
}

int32_t GetGUIStyleDefaultFont()
{
    return s_StyleDefaultFont;
}

void SetGUIStyleDefaultFont(int32_t fontInstanceId)
{
    s_StyleDefaultFont = fontInstanceId;
}

// ---- Lifecycle

void RegisterIMGUIModule()
{
    // Repeated calls would otherwise register the three callbacks again.
    static bool s_Registered = false;
    if (s_Registered)
        return;
    s_Registered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->registeredCallbacks.Register(&RegisteredIMGUIModule);
    table->initializeCallbacks.Register(&InitializeIMGUIModule);
    table->cleanupCallbacks.Register(&CleanupIMGUIModule);
}

void InitializeIMGUIModule()
{
    // A second call keeps the running module. The behaviour hooks go in last, when the manager and
    // all states exist, so a behaviour that is enabled from then on finds a list to join.
    if (s_Module != nullptr)
        return;
    s_Module = VIREL_NEW(IMGUIModule, kMemEditorGui)();
    SetIMGUIInterface(s_Module);
    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    callbacks.slots[kPlayerLoopIMGUISlot] = &ProcessGUIEventQueueHook;
    callbacks.slots[kPlayerLoopDisplayGUISlot] = &RepaintDisplayHook;
    s_Manager = VIREL_NEW(GUIManager, kMemEditorGui)();
    for (int display = 0; display < kGUIMaxDisplays; ++display)
        s_States[display] = VIREL_NEW(GUIState, kMemEditorGui)(display);
    s_DisplayStackTop = -1;
    s_DefaultSkinId = 0;
    s_DefaultSkinMissing = false;
    InstallBehaviourHooks();
}

// The entry points go first and the objects after them, so no hook can reach something already
// freed. A second call returns at once, because the module pointer is null by then.
void CleanupIMGUIModule()
{
    if (s_Module == nullptr)
        return;
    RemoveBehaviourHooks();
    PlayerLoopCallbacks& callbacks = GetPlayerLoopCallbacks();
    // Each slot is cleared only while it still holds this module's hook; a callback put there by
    // someone else is kept.
    if (callbacks.slots[kPlayerLoopIMGUISlot] == &ProcessGUIEventQueueHook)
        callbacks.slots[kPlayerLoopIMGUISlot] = nullptr;
    if (callbacks.slots[kPlayerLoopDisplayGUISlot] == &RepaintDisplayHook)
        callbacks.slots[kPlayerLoopDisplayGUISlot] = nullptr;
    // Iterates by reference so that the null lands in the array itself and GetGUIStateForDisplay
    // returns null afterwards. Deleting a state also frees its current event if owned.
    for (GUIState*& state : s_States)
    {
        VIREL_DELETE(state, kMemEditorGui);
        state = nullptr;
    }
    VIREL_DELETE(s_Manager, kMemEditorGui);
    s_Manager = nullptr;
    // Only the set is freed; the events whose addresses it holds remain with the scripts.
    if (s_ScriptEvents != nullptr)
    {
        VIREL_DELETE(s_ScriptEvents, kMemEditorGui);
        s_ScriptEvents = nullptr;
    }
    // Readers see null before the object goes.
    SetIMGUIInterface(nullptr);
    VIREL_DELETE(s_Module, kMemEditorGui);
    s_Module = nullptr;
    s_DisplayStackTop = -1;
    s_DefaultSkinId = 0;
}
