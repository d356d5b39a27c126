/*
 * Builds the managed image that gives scripts the immediate-mode GUI: styles, contents, events,
 * skins and the state of a GUI pass. Class fields sit on C++ structs by offset, and methods are
 * C++ functions that either forward to engine internal calls or work on a class's static data
 * block. BeginGUI opens a pass by recording its skin mode and owner and resetting the skin; EndGUI
 * lays out and clears scratch contents, while EndGUIFromException just closes the pass.
 * CallWindowDelegate runs window callbacks inside a pass. ManagedRuntime calls the declaration,
 * and the statics are emptied before the scripting domain unloads.
 */
#include "Managed/VirelEngine/IMGUIModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Color.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <map>
#include <string>

namespace VirelEngine
{
// These class pointers stay null until DeclareIMGUIModule has built the image, and remain null
// when it returns early. Code that may run without the image tests them first, as GUIStyle::New,
// GUITargetAttribute::Declare and ClearStatics do.
OzmirtClass* GUIStyle::s_Class = nullptr;
OzmirtClass* GUIStyleState::s_Class = nullptr;
OzmirtClass* GUIContent::s_Class = nullptr;
OzmirtClass* Event::s_Class = nullptr;
OzmirtClass* GUISkin::s_Class = nullptr;
OzmirtClass* GUISkin::s_SettingsClass = nullptr;
OzmirtClass* GUIUtility::s_Class = nullptr;
OzmirtClass* GUI::s_Class = nullptr;
OzmirtClass* GUI::s_WindowCallbackClass = nullptr;
OzmirtClass* GUITargetAttribute::s_Class = nullptr;
OzmirtClass* GUIExitException::s_Class = nullptr;

namespace
{
// The text is joined to the class prefix by literal concatenation, so it must be a string literal.
// It spells the managed method with its managed argument list, and the C++ type beside it has to
// describe the same signature, with the instance as the first parameter for instance methods.
#define VIREL_STYLE_CALL(type, name, text) const InternalCall<type> name("VirelEngine.GUIStyle::" text)
VIREL_STYLE_CALL(void(GUIStyle*), s_StyleInit, "Init()");
VIREL_STYLE_CALL(void(GUIStyle*), s_StyleCleanup, "Cleanup()");
VIREL_STYLE_CALL(OzmirtString*(GUIStyle*), s_StyleGetName, "get_name()");
// A managed by-ref argument becomes a pointer to the value: System.IntPtr& is void** here, and
// VirelEngine.Vector2& is Vector2* in the mouse position call below.
VIREL_STYLE_CALL(void(GUIStyle*, int32_t, void**), s_StyleGetRectOffsetPtr,
                 "INTERNAL_CALL_GetRectOffsetPtr(VirelEngine.GUIStyle,System.Int32,System.IntPtr&)");
VIREL_STYLE_CALL(float(GUIStyle*), s_StyleGetFixedWidth, "get_fixedWidth()");
VIREL_STYLE_CALL(float(GUIStyle*), s_StyleGetFixedHeight, "get_fixedHeight()");
VIREL_STYLE_CALL(bool(GUIStyle*), s_StyleGetStretchWidth, "get_stretchWidth()");
VIREL_STYLE_CALL(void(GUIStyle*, bool), s_StyleSetStretchWidth, "set_stretchWidth(System.Boolean)");
VIREL_STYLE_CALL(bool(GUIStyle*), s_StyleGetStretchHeight, "get_stretchHeight()");
VIREL_STYLE_CALL(void(Font*), s_StyleSetDefaultFont, "SetDefaultFont(VirelEngine.Font)");
#undef VIREL_STYLE_CALL
const InternalCall<void(GUIStyleState*)> s_StateInit("VirelEngine.GUIStyleState::Init()");
const InternalCall<void(GUIStyleState*)> s_StateCleanup("VirelEngine.GUIStyleState::Cleanup()");

#define VIREL_EVENT_CALL(type, name, text) const InternalCall<type> name("VirelEngine.Event::" text)
VIREL_EVENT_CALL(void(Event*, int32_t), s_EventInit, "Init(System.Int32)");
VIREL_EVENT_CALL(void(Event*), s_EventCleanup, "Cleanup()");
VIREL_EVENT_CALL(int32_t(Event*), s_EventGetRawType, "get_rawType()");
VIREL_EVENT_CALL(int32_t(Event*), s_EventGetType, "get_type()");
VIREL_EVENT_CALL(void(Event*, Vector2*), s_EventGetMousePosition, "Internal_GetMousePosition(VirelEngine.Vector2&)");
VIREL_EVENT_CALL(int32_t(Event*), s_EventGetModifiers, "get_modifiers()");
// A managed char is one 16-bit UTF-16 unit, hence uint16_t and not char.
VIREL_EVENT_CALL(uint16_t(Event*), s_EventGetCharacter, "get_character()");
VIREL_EVENT_CALL(OzmirtString*(Event*), s_EventGetCommandName, "get_commandName()");
VIREL_EVENT_CALL(int32_t(Event*), s_EventGetKeyCode, "get_keyCode()");
// Takes the raw native pointer and not an Event wrapper, so a caller passes the wrapper's
// m_NativeEvent.
VIREL_EVENT_CALL(void(void*), s_EventSetNativeEvent, "Internal_SetNativeEvent(System.IntPtr)");
VIREL_EVENT_CALL(void(Event*, int32_t), s_EventSetDisplayIndex, "set_displayIndex(System.Int32)");
VIREL_EVENT_CALL(bool(Event*), s_EventPopEvent, "PopEvent(VirelEngine.Event)");
#undef VIREL_EVENT_CALL

#define VIREL_UTILITY_CALL(type, name, text) const InternalCall<type> name("VirelEngine.GUIUtility::" text)
VIREL_UTILITY_CALL(float(), s_GetPixelsPerPoint, "Internal_GetPixelsPerPoint()");
VIREL_UTILITY_CALL(OzmirtString*(), s_GetCopyBuffer, "get_systemCopyBuffer()");
VIREL_UTILITY_CALL(void(OzmirtString*), s_SetCopyBuffer, "set_systemCopyBuffer(System.String)");
VIREL_UTILITY_CALL(GUISkin*(int32_t), s_GetDefaultSkin, "Internal_GetDefaultSkin(System.Int32)");
VIREL_UTILITY_CALL(void(), s_ExitGUI, "Internal_ExitGUI()");
VIREL_UTILITY_CALL(int32_t(), s_GetGUIDepth, "Internal_GetGUIDepth()");
#undef VIREL_UTILITY_CALL
const InternalCall<void(bool)> s_SetChanged("VirelEngine.GUI::set_changed(System.Boolean)");

constexpr const char kStyleFormat[] = "GUIStyle '{0}'";
// The class attribute that lets a class's objects be stored inside a script's fields.
constexpr uint32_t kTypeAttrSerializable = 0x2000;
constexpr const char kEmptyContentText[] = "";
constexpr const char kPassCheckMessage[] = "You can only call GUI functions from inside OnGUI.";

// System.Object declares Finalize as protected and virtual. The methods registered under that name
// carry the same access, so that they override it instead of adding an unrelated method.
constexpr uint32_t kFinalizerFlags = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
// For overrides of the public virtual methods of System.Object: ToString, Equals and GetHashCode.
constexpr uint32_t kOverrideFlags = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

// Lists just the values the code below compares against; EventTypeName knows more of them. The
// numbers are those the engine returns from get_type, so they must not be renumbered.
enum EventType : int32_t
{
    kMouseDown = 0,
    kMouseUp = 1,
    kMouseMove = 2,
    kMouseDrag = 3,
    kKeyDown = 4,
    kKeyUp = 5,
    kLayout = 8,
    kValidateCommand = 13,
    kExecuteCommand = 14,
    kMouseEvent16 = 16,
    kMouseEvent20 = 20,
    kMouseEvent21 = 21,
};

// The table is indexed by the event type, so the order of the names is what links them to the
// numbers: index 4 is KeyDown and index 8 is Layout. A value outside 0 to 18 gives null.
const char* EventTypeName(int32_t type)
{
    static const char* const kNames[] = {"MouseDown",
                                         "MouseUp",
                                         "MouseMove",
                                         "MouseDrag",
                                         "KeyDown",
                                         "KeyUp",
                                         "ScrollWheel",
                                         "Repaint",
                                         "Layout",
                                         "DragUpdated",
                                         "DragPerform",
                                         "Ignore",
                                         "Used",
                                         "ValidateCommand",
                                         "ExecuteCommand",
                                         "DragExited",
                                         "ContextClick",
                                         "MouseEnterWindow",
                                         "MouseLeaveWindow"};
    if (type >= 0 && type < int32_t(sizeof(kNames) / sizeof(kNames[0])))
        return kNames[type];
    return nullptr;
}

// Falls back to the decimal number for a type without a name, so the result is text for any value:
// 8 gives "Layout", while 20 gives "20".
OzmirtString* EventTypeText(int32_t type)
{
    if (const char* name = EventTypeName(type))
        return ozmirt_string_new(name);
    return ozmirt_string_new(std::to_string(type).c_str());
}

OzmirtClass* Int32Class()
{
    return ozmirt::CorlibClass("System", "Int32");
}

// Runs the class's static constructor first if it has not run yet, so the block holds its starting
// values when the caller reads it. Statics must be the struct whose size was given to
// SetStaticDataSize for this class, since the cast is unchecked.
template <typename Statics> Statics* StaticsOf(OzmirtClass* klass)
{
    ozmirt::EnsureClassInitialized(klass);
    return static_cast<Statics*>(ozmirt_class_get_static_data(klass));
}

// ---- GUIStyle

struct StyleStatics
{
    // Made by the first GetBlank call and shared from then on.
    GUIStyle* blank;
};

void StyleFinalize(GUIStyle* self)
{
    FinalizeHandle(&self->header, GUIStyle::s_Class, [self] { s_StyleCleanup(self); });
}

// Wraps a rectangle offset that lives inside the style's native record. The wrapper points into
// memory the style owns, so it also records the style as its source. Returns null when the wrapper
// can't be allocated.
RectOffset* BorrowedOffset(GUIStyle* self, int32_t index)
{
    void* address = nullptr;
    s_StyleGetRectOffsetPtr(self, index, &address);
    auto* offset = reinterpret_cast<RectOffset*>(ozmirt_object_new(RectOffset::s_Class));
    if (offset == nullptr)
        return nullptr;
    offset->m_Ptr = address;
    // The reference back to the style marks the offset as borrowed and keeps the style reachable
    // for as long as a script holds the offset.
    offset->m_SourceStyle = &self->header;
    return offset;
}

// ---- GUIStyleState

void StateFinalize(GUIStyleState* self)
{
    FinalizeHandle(&self->header, GUIStyleState::s_Class,
                   [self]
                   {
                       // A state that names a source style is a view into that style's record,
                       // which the style gives back itself. Cleaning it up here as well would
                       // release the same memory twice.
                       if (self->m_SourceStyle == nullptr)
                           s_StateCleanup(self);
                   });
}

// ---- GUIContent

struct ContentStatics
{
    // The three temp contents are scratch objects that live across passes; ClearStaticCache
    // empties them at the end of a pass. Scripts see them as s_Text, s_Image and s_TextImage.
    GUIContent* tempText;
    GUIContent* tempImage;
    GUIContent* tempTextImage;
    GUIContent* empty;
};

// Allocating an object does not run its constructor, so ConstructText is called by hand. Returns
// null when the allocation fails.
GUIContent* NewContent(OzmirtString* text)
{
    auto* content = reinterpret_cast<GUIContent*>(ozmirt_object_new(GUIContent::s_Class));
    if (content != nullptr)
        GUIContent::ConstructText(content, text);
    return content;
}

// Fetches the block directly and not through StaticsOf, because this function is itself the class
// initializer that StaticsOf would ask for.
void ContentStaticConstructor()
{
    ContentStatics* statics = static_cast<ContentStatics*>(ozmirt_class_get_static_data(GUIContent::s_Class));
    statics->tempText = NewContent(ozmirt_string_new(""));
    statics->tempImage = NewContent(ozmirt_string_new(""));
    statics->tempTextImage = NewContent(ozmirt_string_new(""));
    statics->empty = NewContent(ozmirt_string_new(kEmptyContentText));
}

void SetContentText(GUIContent* self, OzmirtString* text)
{
    self->m_Text = text;
}
void SetContentImage(GUIContent* self, OzmirtObject* image)
{
    self->m_Image = image;
}
void SetContentTooltip(GUIContent* self, OzmirtString* tooltip)
{
    self->m_Tooltip = tooltip;
}
OzmirtString* GetContentText(GUIContent* self)
{
    return self->m_Text;
}
// The image is handled as a plain object here; its managed type, Texture, is given where the
// property is declared.
OzmirtObject* GetContentImage(GUIContent* self)
{
    return self->m_Image;
}
OzmirtString* GetContentTooltip(GUIContent* self)
{
    return self->m_Tooltip;
}

// ---- Event

struct EventStatics
{
    // The event GetCurrent returns. Within this code it is set by InternalMakeMasterEventCurrent
    // alone, so it is null until that has run, and readers have to test for null.
    Event* currentEvent;
    // One reusable event, created on first use and then pointed at whichever display is being
    // handled.
    Event* displayEvent;
};

void EventFinalize(Event* self)
{
    FinalizeHandle(&self->header, Event::s_Class, [self] { s_EventCleanup(self); });
}

// Allocates and then constructs by hand, as object creation alone leaves the event without its
// Init call. Null means the allocation failed.
Event* NewEvent(int32_t displayIndex)
{
    auto* event = reinterpret_cast<Event*>(ozmirt_object_new(Event::s_Class));
    if (event != nullptr)
        Event::ConstructForDisplay(event, displayIndex);
    return event;
}

// ---- GUIUtility and GUI

struct UtilityStatics
{
    // Selects which built-in skin GetBuiltinSkin asks the engine for during this pass.
    int32_t passSkinMode;
    // The id BeginGUI was given. EndGUI uses it to select the owner's layout state again after
    // windows have selected theirs.
    int32_t passOwnerId;
    // The hooks are delegates that managed code places in public static fields. A null hook means
    // nobody listens: capture calls then do nothing, and the two hooks that return a bool count as
    // false.
    OzmirtObject* takeCaptureHook;
    OzmirtObject* releaseCaptureHook;
    OzmirtObject* processEventHook;
    OzmirtObject* containerExceptionHook;
    // Cleared by ResetPassState when a pass begins; scripts reach it as guiIsExiting.
    bool exiting;
};

struct GUIStatics
{
    // The skin of the running pass. SetSkin replaces a null with the built-in skin before storing
    // it here.
    GUISkin* skin;
    float scrollStepSize;
    int32_t hotTextField;
    // One hash for each name in kControlKinds, in that order. Like nextScrollStepTime it is not
    // declared as a managed field, but the static data size covers it.
    int32_t controlHashes[6];
    float nextScrollStepTime;
    // A managed object, so it is declared as a field further down; that lets the garbage collector
    // see the reference.
    Events::ManagedList* scrollViewStates;
};

struct SkinStatics
{
    OzmirtObject* skinChanged;
    // The skin last passed to MakeCurrent, which scripts can read as GUISkin.current.
    GUISkin* currentSkin;
};

// The settings record of a skin: five values no script code here reads.
struct SkinSettings
{
    // The object header must come first, because the runtime addresses the managed fields by their
    // offset from the start of the object.
    OzmirtObject header;
    bool doubleClickSelectsWord;
    bool tripleClickSelectsLine;
    // Declared to scripts as a Color, so the four floats must keep the size and order of that
    // type's own fields.
    float cursorColor[4];
    float cursorFlashSpeed;
    float selectionColor[4];
};

// Serves both as the managed constructor and as a direct call from GUISkin::Construct, where the
// object is allocated without a constructor run.
void SkinSettingsConstruct(SkinSettings* self)
{
    self->doubleClickSelectsWord = true;
    self->tripleClickSelectsLine = true;
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    const float selection[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        self->cursorColor[i] = white[i];
        self->selectionColor[i] = selection[i];
    }
    self->cursorFlashSpeed = -1.0f;
}

// Runs as the static constructor of GUI, so it takes the block directly and not through StaticsOf.
// It does not choose a skin: that needs an open pass and happens in ResetPassState.
void GUIStaticConstructor()
{
    GUIStatics* statics = static_cast<GUIStatics*>(ozmirt_class_get_static_data(GUI::s_Class));
    statics->scrollStepSize = 10.0f;
    statics->hotTextField = -1;
    static const char* const kControlKinds[] = {"GUIBox",    "GUIButton", "GUIRepeatButton",
                                                "GUIToggle", "GUILabel",  "GUIScrollView"};
    for (int i = 0; i < 6; ++i)
    {
        // This is the 32-bit FNV-1a hash: start from the offset basis, then for each byte XOR
        // first and multiply second. The arithmetic is unsigned so that overflow wraps. The result
        // depends on the name alone and is the same in each run.
        uint32_t hash = 2166136261u;
        for (const char* c = kControlKinds[i]; *c != 0; ++c)
            hash = (hash ^ uint8_t(*c)) * 16777619u;
        statics->controlHashes[i] = int32_t(hash);
    }
    statics->nextScrollStepTime = 0.0f;
    statics->scrollViewStates =
        Events::NewManagedList(Events::ManagedListClassOf(ozmirt::CorlibClass("System", "Object")));
}

// A null handler means nothing is subscribed and is skipped. The argument list is null as these
// delegates take no parameters.
void InvokeHandler(OzmirtObject* handler)
{
    if (handler != nullptr)
        ozmirt::InvokeDelegate(handler, nullptr);
}

// The methods declared with the GUI-target attribute and their display masks.
std::map<OzmirtMethod*, int32_t>& TargetDisplays()
{
    // A function-local static is built on first use, so Declare can fill the map at any point of
    // startup without depending on the order in which globals are constructed.
    static std::map<OzmirtMethod*, int32_t> s_Displays;
    return s_Displays;
}
} // namespace

// ---- GUIStyle

GUIStyle* GUIStyle::New()
{
    // Without the declared class there is nothing to allocate, so callers get null and not a crash
    // when the image is absent.
    if (s_Class == nullptr)
        return nullptr;
    // Object creation does not run the constructor; Construct has to follow before the style is
    // used.
    auto* style = reinterpret_cast<GUIStyle*>(ozmirt_object_new(s_Class));
    if (style != nullptr)
        Construct(style);
    return style;
}

void GUIStyle::Construct(GUIStyle* self)
{
    s_StyleInit(self);
}

OzmirtString* GUIStyle::GetName(GUIStyle* self)
{
    return s_StyleGetName(self);
}

RectOffset* GUIStyle::GetMargin(GUIStyle* self)
{
    // The wrapper is cached in the style, so repeated reads return the same object, and a change
    // made through it reaches the style's own native record. If the allocation failed, the field
    // stays null and the next read tries again. Index 1 selects the margin and index 2, in
    // GetPadding, the padding.
    if (self->m_Margin == nullptr)
        self->m_Margin = BorrowedOffset(self, 1);
    return self->m_Margin;
}

RectOffset* GUIStyle::GetPadding(GUIStyle* self)
{
    if (self->m_Padding == nullptr)
        self->m_Padding = BorrowedOffset(self, 2);
    return self->m_Padding;
}

float GUIStyle::GetFixedWidth(GUIStyle* self)
{
    return s_StyleGetFixedWidth(self);
}

float GUIStyle::GetFixedHeight(GUIStyle* self)
{
    return s_StyleGetFixedHeight(self);
}

bool GUIStyle::GetStretchWidth(GUIStyle* self)
{
    return s_StyleGetStretchWidth(self);
}

void GUIStyle::SetStretchWidth(GUIStyle* self, bool stretch)
{
    s_StyleSetStretchWidth(self, stretch);
}

bool GUIStyle::GetStretchHeight(GUIStyle* self)
{
    return s_StyleGetStretchHeight(self);
}

GUIStyle* GUIStyle::GetBlank()
{
    StyleStatics* statics = StaticsOf<StyleStatics>(s_Class);
    // The blank style is created lazily, which is why the static constructor of the class is
    // empty. The instance is shared, so a change to it shows up for everyone who uses it.
    if (statics->blank == nullptr)
        statics->blank = New();
    return statics->blank;
}

void GUIStyle::SetDefaultFont(Font* font)
{
    s_StyleSetDefaultFont(font);
}

OzmirtString* GUIStyle::ToString(GUIStyle* self)
{
    OzmirtString* name = GetName(self);
    // The formatter takes its values as an object array, here with a single element. A style named
    // box gives "GUIStyle 'box'".
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
    *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), 0)) =
        reinterpret_cast<OzmirtObject*>(name);
    return ozmirt::FormatString(ozmirt_string_new(kStyleFormat), arguments);
}

void GUIStyleState::Construct(GUIStyleState* self)
{
    s_StateInit(self);
    // A null source means that this state owns its native record, and StateFinalize will clean it
    // up.
    self->m_SourceStyle = nullptr;
}

// ---- GUIContent

void GUIContent::Construct(GUIContent* self)
{
    // Text and tooltip start as empty strings and not null, so scripts that read them from a new
    // content get a usable string.
    self->m_Text = ozmirt_string_new("");
    self->m_Image = nullptr;
    self->m_Tooltip = ozmirt_string_new("");
}

void GUIContent::ConstructText(GUIContent* self, OzmirtString* text)
{
    // Goes through ConstructFull so that all three fields are written in one place; the image is
    // null and the tooltip empty.
    ConstructFull(self, text, nullptr, ozmirt_string_new(""));
}

void GUIContent::ConstructFull(GUIContent* self, OzmirtString* text, OzmirtObject* image, OzmirtString* tooltip)
{
    self->m_Text = text;
    self->m_Image = image;
    self->m_Tooltip = tooltip;
}

// Called by EndGUI. It drops the strings and textures that the scratch contents picked up during
// the pass, which would otherwise stay alive through these statics. The null tests cover a content
// that could not be allocated.
void GUIContent::ClearStaticCache()
{
    ContentStatics* statics = StaticsOf<ContentStatics>(s_Class);
    // Every GUI pass ends here: a tooltip that is the empty string already is kept, so a pass
    // that set none makes no new string.
    auto clearTooltip = [](GUIContent* content)
    {
        // A null tooltip is replaced as well, so the field holds an empty string afterwards
        // whatever was there before.
        if (content->m_Tooltip == nullptr || ozmirt_string_length(content->m_Tooltip) != 0)
            content->m_Tooltip = ozmirt_string_new("");
    };
    if (statics->tempText != nullptr)
    {
        statics->tempText->m_Text = nullptr;
        clearTooltip(statics->tempText);
    }
    if (statics->tempImage != nullptr)
    {
        statics->tempImage->m_Image = nullptr;
        clearTooltip(statics->tempImage);
    }
    if (statics->tempTextImage != nullptr)
    {
        statics->tempTextImage->m_Text = nullptr;
        statics->tempTextImage->m_Image = nullptr;
    }
}

// Returns one shared instance that ClearStaticCache does not reset. Writing to it would change the
// empty content for all its users.
GUIContent* GUIContent::GetEmpty()
{
    return StaticsOf<ContentStatics>(s_Class)->empty;
}

// ---- Event

void Event::Construct(Event* self)
{
    // A plain event belongs to display 0.
    s_EventInit(self, 0);
}

void Event::ConstructForDisplay(Event* self, int32_t displayIndex)
{
    s_EventInit(self, displayIndex);
}

int32_t Event::GetRawType(Event* self)
{
    return s_EventGetRawType(self);
}

int32_t Event::GetType(Event* self)
{
    return s_EventGetType(self);
}

Vector2 Event::GetMousePosition(Event* self)
{
    // The engine writes the position through the pointer; the zero start value gives the variable
    // a defined content beforehand.
    Vector2 position(0.0f, 0.0f);
    s_EventGetMousePosition(self, &position);
    return position;
}

int32_t Event::GetModifiers(Event* self)
{
    return s_EventGetModifiers(self);
}

uint16_t Event::GetCharacter(Event* self)
{
    return s_EventGetCharacter(self);
}

OzmirtString* Event::GetCommandName(Event* self)
{
    return s_EventGetCommandName(self);
}

int32_t Event::GetKeyCode(Event* self)
{
    return s_EventGetKeyCode(self);
}

void Event::SetDisplayIndex(Event* self, int32_t displayIndex)
{
    s_EventSetDisplayIndex(self, displayIndex);
}

// GetType is read once, so both comparisons judge the same value.
bool Event::IsKeyEvent(Event* self)
{
    const int32_t type = GetType(self);
    return type == kKeyDown || type == kKeyUp;
}

// Covers types 0 to 3 together with 16, 20 and 21. None of these is a key type, so an event is a
// key event, a mouse event or neither, but not both; GetHashCode, Equals and ToString depend on
// that.
bool Event::IsMouseEvent(Event* self)
{
    const int32_t type = GetType(self);
    return type == kMouseDown || type == kMouseUp || type == kMouseMove || type == kMouseDrag ||
           type == kMouseEvent16 || type == kMouseEvent20 || type == kMouseEvent21;
}

// May be null before the first InternalMakeMasterEventCurrent, or once the statics have been
// cleared for the unload.
Event* Event::GetCurrent()
{
    return StaticsOf<EventStatics>(s_Class)->currentEvent;
}

// Makes the shared event the current one for a display. The first call creates it, and later calls
// reuse it, so a script that keeps Event.current across calls sees the same object with new
// content.
void Event::InternalMakeMasterEventCurrent(int32_t displayIndex)
{
    EventStatics* statics = StaticsOf<EventStatics>(s_Class);
    if (statics->displayEvent == nullptr)
        statics->displayEvent = NewEvent(displayIndex);
    // When no event could be created, the current event and the engine's native event are left as
    // they were.
    if (statics->displayEvent == nullptr)
        return;
    // Needed for a reused event, which still carries the display of the previous call.
    SetDisplayIndex(statics->displayEvent, displayIndex);
    statics->currentEvent = statics->displayEvent;
    // The engine is given the same native record that the managed current event wraps, so both
    // sides read and change one event.
    InternalSetNativeEvent(statics->displayEvent->m_NativeEvent);
}

void Event::InternalSetNativeEvent(void* nativeEvent)
{
    s_EventSetNativeEvent(nativeEvent);
}

bool Event::PopEvent(Event* target)
{
    return s_EventPopEvent(target);
}

// Mixes the key code or the mouse position with the modifiers. An event that is neither starts
// from 1, giving 37 before the modifiers are added.
int32_t Event::GetHashCode(Event* self)
{
    uint32_t hash = 1;
    // The key code is cut to 16 bits. Key code 10 with modifiers 1 gives 10 * 37 = 370, and 370 |
    // 1 = 371.
    if (IsKeyEvent(self))
        hash = uint16_t(GetKeyCode(self));
    if (IsMouseEvent(self))
        hash = uint32_t(GetMousePosition(self).GetHashCode());
    // The multiplication is unsigned so that a large position hash wraps instead of overflowing a
    // signed integer.
    return int32_t((hash * 37u) | uint32_t(GetModifiers(self)));
}

// Compares by what the event stands for: type and modifiers first, then the key code for key
// events or the position for mouse events.
bool Event::Equals(Event* self, OzmirtObject* other)
{
    if (other == nullptr)
        return false;
    // Must come before the other tests, because an event that is neither a key nor a mouse event
    // would otherwise fail to equal itself.
    if (other == &self->header)
        return true;
    // The cast below is valid only for the same class, so objects of another class are turned away
    // here.
    if (ozmirt_object_get_class(other) != ozmirt_object_get_class(&self->header))
        return false;
    Event* that = reinterpret_cast<Event*>(other);
    if (GetType(self) != GetType(that))
        return false;
    // Bit 32 takes no part in equality.
    if ((GetModifiers(self) & ~32) != (GetModifiers(that) & ~32))
        return false;
    // The types are already known to be equal, so testing the kind of self settles the kind of
    // both.
    if (IsKeyEvent(self))
        return GetKeyCode(self) == GetKeyCode(that);
    if (IsMouseEvent(self))
        return GetMousePosition(self) == GetMousePosition(that);
    // Two distinct events of any other type, such as two Layout events, are unequal even when
    // their types and modifiers match.
    return false;
}

// Picks one of several layouts by kind of event. Modifiers, key code and character are printed as
// plain numbers, since they are boxed as Int32.
OzmirtString* Event::ToString(Event* self)
{
    const int32_t type = GetType(self);
    const int32_t modifiers = GetModifiers(self);
    OzmirtClass* int32 = Int32Class();
    OzmirtObject* typeText = reinterpret_cast<OzmirtObject*>(EventTypeText(type));
    // Copies the values into an object array in the order of the placeholders, so the first value
    // fills {0}. Value types must be boxed by the caller; the type text and the command name are
    // strings and go in as they are.
    auto format = [](const char* text, std::initializer_list<OzmirtObject*> values)
    {
        OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), uint32_t(values.size()));
        uint32_t i = 0;
        for (OzmirtObject* value : values)
            *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), i++)) = value;
        return ozmirt::FormatString(ozmirt_string_new(text), arguments);
    };
    if (IsKeyEvent(self))
    {
        const int32_t keyCode = GetKeyCode(self);
        const uint16_t character = GetCharacter(self);
        // A zero character is written as the two visible signs \0 and takes no argument, so the
        // modifiers move to {1} and the key code to {2}.
        if (character == 0)
            return format("Event:{0}   Character:\\0   Modifiers:{1}   KeyCode:{2}",
                          {typeText, ozmirt_value_box(int32, &modifiers), ozmirt_value_box(int32, &keyCode)});
        // The character is widened so that it can be boxed as an Int32, which makes it print as
        // its code: a key event with the character a shows Character:97.
        const int32_t characterCode = character;
        return format("Event:{0}   Character:{1}   Modifiers:{2}   KeyCode:{3}",
                      {typeText, ozmirt_value_box(int32, &characterCode), ozmirt_value_box(int32, &modifiers),
                       ozmirt_value_box(int32, &keyCode)});
    }
    if (IsMouseEvent(self))
    {
        const Vector2 position = GetMousePosition(self);
        return format("Event: {0}   Position: {1} Modifiers: {2}",
                      {typeText, ozmirt_value_box(Vector2::s_Class, &position), ozmirt_value_box(int32, &modifiers)});
    }
    // Command events are told apart by name and not by key or position, so the name is printed in
    // quotes.
    if (type == kValidateCommand || type == kExecuteCommand)
        return format("Event: {0}  \"{1}\"", {typeText, reinterpret_cast<OzmirtObject*>(GetCommandName(self))});
    return format("Event: {0}", {typeText});
}

// ---- GUISkin

const char* const GUISkin::kControlStyleNames[kControlStyleCount] = {
    "m_Box",
    "m_Button",
    "m_Toggle",
    "m_Label",
    "m_TextField",
    "m_TextArea",
    "m_Window",
    "m_HorizontalSlider",
    "m_HorizontalSliderThumb",
    "m_VerticalSlider",
    "m_VerticalSliderThumb",
    "m_HorizontalScrollbar",
    "m_HorizontalScrollbarThumb",
    "m_HorizontalScrollbarLeftButton",
    "m_HorizontalScrollbarRightButton",
    "m_VerticalScrollbar",
    "m_VerticalScrollbarThumb",
    "m_VerticalScrollbarUpButton",
    "m_VerticalScrollbarDownButton",
    "m_ScrollView",
};

void GUISkin::Construct(GUISkin* self)
{
    auto* settings = reinterpret_cast<SkinSettings*>(ozmirt_object_new(s_SettingsClass));
    if (settings != nullptr)
        SkinSettingsConstruct(settings);
    self->m_Settings = &settings->header;
    ScriptableObject::Construct(self);
    // A new skin starts with room for one custom style, and that slot is still null.
    self->m_CustomStyles = ozmirt_array_new(GUIStyle::s_Class, 1);
}

OzmirtObject* GUISkin::GetFont(GUISkin* self)
{
    return self->m_Font;
}

// Publishes the skin in three steps: the static first, then the default font, then the change
// handler. The handler therefore already sees the new current skin and font.
void GUISkin::MakeCurrent(GUISkin* self)
{
    SkinStatics* statics = StaticsOf<SkinStatics>(s_Class);
    statics->currentSkin = self;
    GUIStyle::SetDefaultFont(reinterpret_cast<Font*>(self->m_Font));
    InvokeHandler(statics->skinChanged);
}

// ---- GUIUtility

void GUIUtility::BeginGUI(int32_t skinMode, int32_t ownerId, int32_t useLayout)
{
    // The skin mode must be stored before ResetPassState runs: that call sets a null skin, which
    // makes SetSkin ask for the built-in skin of this very mode. In the other order the pass would
    // start with the skin of the previous one.
    UtilityStatics* statics = StaticsOf<UtilityStatics>(s_Class);
    statics->passSkinMode = skinMode;
    statics->passOwnerId = ownerId;
    // Goes through GUI::SetSkin, which raises an exception when the GUI depth is 0. The engine
    // must therefore have entered the pass before it calls BeginGUI.
    ResetPassState();
    // The owner's layout is opened when the caller asks for it; the skin and the change flag are
    // reset in either case.
    if (useLayout != 0)
        GUILayoutUtility::BeginLayout(ownerId);
}

void GUIUtility::EndGUI(int32_t layoutKind)
{
    // Internal_ExitGUI runs last whatever happens; an exception goes on after it.
    try
    {
        // A missing current event is raised as a managed exception, even when layoutKind is 0 and
        // no layout would be done.
        Event* current = Event::GetCurrent();
        if (current == nullptr)
            ozmirt::RaiseManaged("System", "NullReferenceException",
                                 "Object reference not set to an instance of an object");
        // Sizes and positions are worked out during the Layout event alone. Kind 1 uses
        // LayoutToScreen, kind 2 the unclamped form, and other values skip the step.
        if (layoutKind != 0 && Event::GetType(current) == kLayout)
        {
            if (layoutKind == 1)
                GUILayoutUtility::LayoutToScreen();
            else if (layoutKind == 2)
                GUILayoutUtility::LayoutToScreenUnclamped();
        }
        // Windows drawn in the pass select their own layout state in CallWindowDelegate, so the
        // owner's state is selected again before the pass closes.
        GUILayoutUtility::SelectLayoutState(StaticsOf<UtilityStatics>(s_Class)->passOwnerId, false);
        GUIContent::ClearStaticCache();
    }
    catch (...)
    {
        // Keeps the engine's enter and exit calls in balance when layout or clean-up throws; the
        // same call below serves the normal way out.
        s_ExitGUI();
        throw;
    }
    s_ExitGUI();
}

// The way out when a script threw during the pass. It does no layout and leaves the scratch
// contents alone. The result tells the caller whether the exception was merely the request to stop
// the GUI.
bool GUIUtility::EndGUIFromException(OzmirtObject* exception)
{
    s_ExitGUI();
    return IsExitException(exception);
}

// Leaves the decision to the hook, if one is set; false stands for an exception that was not
// handled.
bool GUIUtility::EndContainerGUIFromException(OzmirtObject* exception)
{
    OzmirtObject* hook = StaticsOf<UtilityStatics>(s_Class)->containerExceptionHook;
    if (hook == nullptr)
        return false;
    // A reference-type argument is passed as the object pointer itself, unlike the value types in
    // ProcessEvent, which are passed by address.
    void* arguments[] = {exception};
    OzmirtObject* result = ozmirt::InvokeDelegate(hook, arguments);
    // The delegate returns a boxed bool, which has to be unboxed before it can be read; a null
    // result counts as false.
    return result != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(result));
}

bool GUIUtility::ProcessEvent(int32_t instanceId, void* nativeEvent)
{
    OzmirtObject* hook = StaticsOf<UtilityStatics>(s_Class)->processEventHook;
    if (hook == nullptr)
        return false;
    // Both arguments are value types to the runtime, so the array holds the addresses of the local
    // copies, which stay valid for the length of the call.
    void* arguments[] = {&instanceId, &nativeEvent};
    OzmirtObject* result = ozmirt::InvokeDelegate(hook, arguments);
    return result != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(result));
}

void GUIUtility::TakeCapture()
{
    InvokeHandler(StaticsOf<UtilityStatics>(s_Class)->takeCaptureHook);
}

void GUIUtility::RemoveCapture()
{
    InvokeHandler(StaticsOf<UtilityStatics>(s_Class)->releaseCaptureHook);
}

// Finds the exit exception even when reflection has wrapped it, in one layer or several: a
// TargetInvocationException around another one around an ExitGUIException gives true.
bool GUIUtility::IsExitException(OzmirtObject* exception)
{
    OzmirtClass* wrapper = ozmirt::CorlibClass("System.Reflection", "TargetInvocationException");
    while (exception != nullptr && wrapper != nullptr && ozmirt_object_get_class(exception) == wrapper)
    {
        OzmirtObject* inner = reinterpret_cast<OzmirtException*>(exception)->innerException;
        // A wrapper without an inner exception is kept as the result of the search, which then
        // fails the class test below.
        if (inner == nullptr)
            break;
        exception = inner;
    }
    // The class must match exactly. A null exception gives false.
    return exception != nullptr && ozmirt_object_get_class(exception) == GUIExitException::s_Class;
}

float GUIUtility::GetPixelsPerPoint()
{
    return s_GetPixelsPerPoint();
}

OzmirtString* GUIUtility::GetSystemCopyBuffer()
{
    return s_GetCopyBuffer();
}

void GUIUtility::SetSystemCopyBuffer(OzmirtString* text)
{
    s_SetCopyBuffer(text);
}

// Depends on the mode stored by BeginGUI, so the answer belongs to the pass opened last.
GUISkin* GUIUtility::GetBuiltinSkin()
{
    return s_GetDefaultSkin(StaticsOf<UtilityStatics>(s_Class)->passSkinMode);
}

// Guards functions that make sense only while a pass is open. The engine counts nested passes, so
// a depth of 1 or more is accepted, and 0 or less raises ArgumentException.
void GUIUtility::RequireGUIPass()
{
    if (s_GetGUIDepth() <= 0)
        ozmirt::RaiseManaged("System", "ArgumentException", kPassCheckMessage);
}

// The null skin is not stored as such: SetSkin turns it into the built-in skin and makes that
// current.
void GUIUtility::ResetPassState()
{
    GUI::SetSkin(nullptr);
    StaticsOf<UtilityStatics>(s_Class)->exiting = false;
    GUI::SetChanged(false);
}

int32_t GUIUtility::GetPassOwnerId()
{
    return StaticsOf<UtilityStatics>(s_Class)->passOwnerId;
}

int32_t GUIUtility::GetPassSkinMode()
{
    return StaticsOf<UtilityStatics>(s_Class)->passSkinMode;
}

// ---- GUI

GUISkin* GUI::GetSkin()
{
    // Reading the skin outside a pass raises an exception before the static is touched.
    GUIUtility::RequireGUIPass();
    return StaticsOf<GUIStatics>(s_Class)->skin;
}

// Sets the skin of the pass. Storing the same skin again is not filtered out, so the default font
// is set and the change handler runs on each call that ends with a skin.
void GUI::SetSkin(GUISkin* skin)
{
    GUIUtility::RequireGUIPass();
    // Uses the comparison of Object and not a bare pointer test, so whatever that comparison
    // treats as null is replaced by the built-in skin too.
    if (!Object::NotEqual(skin, nullptr))
        skin = GUIUtility::GetBuiltinSkin();
    StaticsOf<GUIStatics>(s_Class)->skin = skin;
    // If there is no built-in skin either, null is stored, and the previous default font and
    // current skin stay in force.
    if (skin != nullptr)
        GUISkin::MakeCurrent(skin);
}

void GUI::SetChanged(bool changed)
{
    s_SetChanged(changed);
}

// Runs one window's script callback inside the open pass: select the window's layout, begin its
// group, switch the skin, call the script, finish the layout, put the skin back. The third
// parameter is part of the signature the engine calls, but has no use here.
void GUI::CallWindowDelegate(OzmirtObject* callback, int32_t id, int32_t, GUISkin* skin, int32_t forceSize, float width,
                             float height, GUIStyle* style)
{
    GUILayoutUtility::SelectLayoutState(id, true);
    // Remembered for the end of the call. It also raises an exception when no pass is open, before
    // the window's layout group is begun.
    GUISkin* saved = GetSkin();
    Event* current = Event::GetCurrent();
    // The style and size options matter while sizes are being worked out, so they are handed over
    // in the Layout event; other events begin the group with the blank style and no options.
    const bool layoutPass = current != nullptr && Event::GetType(current) == kLayout;
    if (layoutPass)
    {
        OzmirtArray* options = nullptr;
        // A forced size becomes two fixed options: a window of 200 by 100 gets FixedWidth(200) in
        // slot 0 and FixedHeight(100) in slot 1. Otherwise the options stay null, leaving the size
        // to the layout.
        if (forceSize != 0)
        {
            options = ozmirt_array_new(GUILayoutSizeOption::s_Class, 2);
            *static_cast<GUILayoutSizeOption**>(ozmirt_array_addr(options, int32_t(sizeof(void*)), 0)) =
                GUILayoutSizes::FixedWidth(width);
            *static_cast<GUILayoutSizeOption**>(ozmirt_array_addr(options, int32_t(sizeof(void*)), 1)) =
                GUILayoutSizes::FixedHeight(height);
        }
        GUILayoutUtility::BeginWindowLayout(id, style, options);
    }
    else
        GUILayoutUtility::BeginWindowLayout(id, GUIStyle::GetBlank(), nullptr);
    // A null skin is allowed and gives the built-in one.
    SetSkin(skin);
    if (callback == nullptr)
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object");
    // The window id is a value type, so its address is passed and not the value.
    void* arguments[] = {&id};
    ozmirt::InvokeDelegate(callback, arguments);
    // The event is read again because the script may have changed its type or the current event
    // during the callback.
    current = Event::GetCurrent();
    if (current != nullptr && Event::GetType(current) == kLayout)
        GUILayoutUtility::LayoutToScreen();
    // Goes through SetSkin and not a plain store, so that the default font and the current skin
    // return with it.
    SetSkin(saved);
}

// ---- GUITargetAttribute

void GUITargetAttribute::Declare(OzmirtMethod* method, int32_t displays)
{
    if (method == nullptr || s_Class == nullptr)
        return;
    ozmirt::AddAttribute(method, s_Class);
    // The mask is kept beside the method and not in an attribute instance, and
    // GetGUITargetAttrValue reads it from here. Declaring a method again replaces its mask.
    TargetDisplays()[method] = displays;
}

int32_t GUITargetAttribute::GetGUITargetAttrValue(OzmirtObject* type, OzmirtString* methodName)
{
    // Returns -1 whenever no mask applies: a null type or name, an unknown method, a method
    // without the attribute, or one with no recorded mask.
    OzmirtClass* klass = type != nullptr ? ozmirt_type_object_get_class(type) : nullptr;
    if (klass == nullptr || methodName == nullptr)
        return -1;
    char* name = ozmirt_string_to_utf8(methodName);
    // Searches instance methods, public or not, so a private OnGUI is found while a static method
    // is not.
    OzmirtMethod* method = ozmirt_class_get_method_by_signature(
        klass, name, kOzmirtBindingInstance | kOzmirtBindingPublic | kOzmirtBindingNonPublic, nullptr, -1, nullptr);
    // The UTF-8 copy belongs to this function and is needed until the lookup is done, so it is
    // freed here, ahead of the early return below.
    ozmirt_free(name);
    if (method == nullptr || !ozmirt_method_has_attribute(method, s_Class))
        return -1;
    const auto found = TargetDisplays().find(method);
    return found != TargetDisplays().end() ? found->second : -1;
}
} // namespace VirelEngine

void DeclareIMGUILayoutClasses(OzmirtImage* image);
void ReleaseIMGUILayoutStatics();

namespace
{
// Overwrites the block with a value-initialized struct, which sets its references to null and its
// numbers to zero. The type must match the one the class was declared with.
template <typename Statics> void ClearStatics(OzmirtClass* klass)
{
    // The class is null if the image was not declared. The block is fetched without StaticsOf, so
    // that clearing does not start a static constructor during the unload.
    if (klass != nullptr)
        if (auto* statics = static_cast<Statics*>(ozmirt_class_get_static_data(klass)))
            *statics = Statics{};
}

// Before the runtime stops, the statics let go of the wrappers they hold (the master event, the
// blank style, the scratch contents, the layout states), so that their native records are
// finalized and given back.
void ReleaseIMGUIStatics()
{
    using namespace VirelEngine;
    ClearStatics<EventStatics>(Event::s_Class);
    ClearStatics<StyleStatics>(GUIStyle::s_Class);
    ClearStatics<ContentStatics>(GUIContent::s_Class);
    ClearStatics<GUIStatics>(GUI::s_Class);
    ClearStatics<SkinStatics>(GUISkin::s_Class);
    ReleaseIMGUILayoutStatics();
}

// Registers the declaration together with the callback that undoes its effects.
// RemoveIMGUIModuleDeclaration must mirror both, with the same function pointers.
void AddIMGUIModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareIMGUIModule);
    GetGlobalCallbackTable().beforeScriptingDomainUnload.Register(&ReleaseIMGUIStatics);
}

void RemoveIMGUIModuleDeclaration(void*)
{
    GetGlobalCallbackTable().beforeScriptingDomainUnload.Unregister(&ReleaseIMGUIStatics);
    ManagedRuntime::RemoveImageDeclaration(&DeclareIMGUIModule);
}

using namespace VirelEngine;

// Shorthand for a type in the System namespace of the core library.
OzmirtType* Type(const char* name)
{
    return ozmirt::TypeOf(ozmirt::CorlibClass("System", name));
}

// Leaves nothing to set up, since the blank style is made on demand by GetBlank.
void StyleStaticConstructor() {}

// Declares the style, its state and the content. RectOffset and Texture must exist already, as
// their types are used for fields here; DeclareIMGUIModule checks that.
void DeclareStyleClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    constexpr const char ns[] = "VirelEngine";
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtType* intPtr = Type("IntPtr");

    GUIStyle::s_Class = DeclareClass(image, ns, "GUIStyle", systemObject, int32_t(sizeof(GUIStyle)));
    OzmirtClass* style = GUIStyle::s_Class;
    OzmirtType* styleType = TypeOf(style);
    OzmirtType* offsetType = TypeOf(RectOffset::s_Class);
    // The managed name and the C++ member are tied by the offset alone. The C++ member can be
    // renamed freely, while the string is what scripts and reflection see.
    AddField(style, "m_NativeStyle", intPtr, int32_t(offsetof(GUIStyle, m_NativeStyle)), kOzmirtFieldAttrPrivate);
    AddField(style, "m_Margin", offsetType, int32_t(offsetof(GUIStyle, m_Margin)), kOzmirtFieldAttrPrivate);
    AddField(style, "m_Padding", offsetType, int32_t(offsetof(GUIStyle, m_Padding)), kOzmirtFieldAttrPrivate);
    // The size has to be set from the same struct whose offsets the static fields use, or the
    // fields would reach past the block.
    SetStaticDataSize(style, int32_t(sizeof(StyleStatics)));
    AddField(style, "s_None", styleType, int32_t(offsetof(StyleStatics, blank)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&GUIStyle::Construct>(style, ".ctor");
    AddInstanceMethod<&StyleFinalize>(style, "Finalize", kFinalizerFlags);
    AddInstanceMethod<&GUIStyle::GetName>(style, "get_name");
    AddInstanceMethod<&GUIStyle::GetMargin>(style, "get_margin");
    AddInstanceMethod<&GUIStyle::GetPadding>(style, "get_padding");
    AddInstanceMethod<&GUIStyle::GetFixedWidth>(style, "get_fixedWidth");
    AddInstanceMethod<&GUIStyle::GetFixedHeight>(style, "get_fixedHeight");
    AddInstanceMethod<&GUIStyle::GetStretchWidth>(style, "get_stretchWidth");
    AddInstanceMethod<&GUIStyle::SetStretchWidth>(style, "set_stretchWidth");
    AddInstanceMethod<&GUIStyle::GetStretchHeight>(style, "get_stretchHeight");
    AddStaticMethod<&GUIStyle::GetBlank>(style, "get_none");
    AddStaticMethodTyped<&GUIStyle::SetDefaultFont>(style, "SetDefaultFont", Type("Void"), {TypeOf(Font::s_Class)});
    AddInstanceMethod<&GUIStyle::ToString>(style, "ToString", kOverrideFlags);
    AddStaticMethod<&StyleStaticConstructor>(style, ".cctor", kOzmirtMethodAttrPrivate);

    GUIStyleState::s_Class = DeclareClass(image, ns, "GUIStyleState", systemObject, int32_t(sizeof(GUIStyleState)));
    OzmirtClass* state = GUIStyleState::s_Class;
    AddField(state, "m_NativeState", intPtr, int32_t(offsetof(GUIStyleState, m_NativeState)), kOzmirtFieldAttrPrivate);
    AddField(state, "m_SourceStyle", styleType, int32_t(offsetof(GUIStyleState, m_SourceStyle)),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&GUIStyleState::Construct>(state, ".ctor");
    AddInstanceMethod<&StateFinalize>(state, "Finalize", kFinalizerFlags);

    GUIContent::s_Class = DeclareClass(image, ns, "GUIContent", systemObject, int32_t(sizeof(GUIContent)));
    OzmirtClass* content = GUIContent::s_Class;
    OzmirtType* stringType = Type("String");
    OzmirtType* textureType = TypeOf(Texture::s_Class);
    OzmirtType* contentType = TypeOf(content);
    AddField(content, "m_Text", stringType, int32_t(offsetof(GUIContent, m_Text)), kOzmirtFieldAttrPrivate);
    AddField(content, "m_Image", textureType, int32_t(offsetof(GUIContent, m_Image)), kOzmirtFieldAttrPrivate);
    AddField(content, "m_Tooltip", stringType, int32_t(offsetof(GUIContent, m_Tooltip)), kOzmirtFieldAttrPrivate);
    SetStaticDataSize(content, int32_t(sizeof(ContentStatics)));
    const uint32_t staticField = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(content, "s_Text", contentType, int32_t(offsetof(ContentStatics, tempText)), staticField);
    AddField(content, "s_Image", contentType, int32_t(offsetof(ContentStatics, tempImage)), staticField);
    AddField(content, "s_TextImage", contentType, int32_t(offsetof(ContentStatics, tempTextImage)), staticField);
    // This is the object GetEmpty returns, which scripts read directly as GUIContent.none.
    AddField(content, "none", contentType, int32_t(offsetof(ContentStatics, empty)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&GUIContent::Construct>(content, ".ctor");
    // Three constructors share the name .ctor and are told apart by their parameter lists.
    AddInstanceMethodTyped<&GUIContent::ConstructText>(content, ".ctor", Type("Void"), {stringType});
    AddInstanceMethodTyped<&GUIContent::ConstructFull>(content, ".ctor", Type("Void"),
                                                       {stringType, textureType, stringType});
    AddInstanceMethod<&GetContentText>(content, "get_text");
    AddInstanceMethod<&SetContentText>(content, "set_text");
    // The C++ getter returns a bare object, so the managed return type is spelled out; the setter
    // below does the same for its parameter.
    AddInstanceMethodTyped<&GetContentImage>(content, "get_image", textureType, {});
    AddInstanceMethodTyped<&SetContentImage>(content, "set_image", Type("Void"), {textureType});
    AddInstanceMethod<&GetContentTooltip>(content, "get_tooltip");
    AddInstanceMethod<&SetContentTooltip>(content, "set_tooltip");
    AddStaticMethod<&GUIContent::ClearStaticCache>(content, "ClearStaticCache", kOzmirtMethodAttrAssembly);
    // Registered as the class initializer, so the scratch contents exist before StaticsOf hands
    // out the block.
    AddStaticMethod<&ContentStaticConstructor>(content, ".cctor", kOzmirtMethodAttrPrivate);
}

// Empty because the display event is created on demand by InternalMakeMasterEventCurrent.
void EventStaticConstructor() {}

void DeclareEventClass(OzmirtImage* image)
{
    using namespace ozmirt;
    Event::s_Class = DeclareClass(image, "VirelEngine", "Event", CorlibClass("System", "Object"),
                                  int32_t(sizeof(Event)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* event = Event::s_Class;
    OzmirtType* eventType = TypeOf(event);
    // Scripts know the native pointer as m_Ptr, while the C++ side calls it m_NativeEvent; both
    // mean the same slot.
    AddField(event, "m_Ptr", Type("IntPtr"), int32_t(offsetof(Event, m_NativeEvent)), kOzmirtFieldAttrPrivate);
    SetStaticDataSize(event, int32_t(sizeof(EventStatics)));
    const uint32_t staticField = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(event, "s_Current", eventType, int32_t(offsetof(EventStatics, currentEvent)), staticField);
    AddField(event, "s_MasterEvent", eventType, int32_t(offsetof(EventStatics, displayEvent)), staticField);
    AddInstanceMethod<&Event::Construct>(event, ".ctor");
    AddInstanceMethodTyped<&Event::ConstructForDisplay>(event, ".ctor", Type("Void"), {Type("Int32")});
    AddInstanceMethod<&EventFinalize>(event, "Finalize", kFinalizerFlags);
    AddInstanceMethod<&Event::GetRawType>(event, "get_rawType");
    AddInstanceMethod<&Event::GetType>(event, "get_type");
    AddInstanceMethod<&Event::GetMousePosition>(event, "get_mousePosition");
    AddInstanceMethod<&Event::GetModifiers>(event, "get_modifiers");
    AddInstanceMethod<&Event::GetCharacter>(event, "get_character");
    AddInstanceMethod<&Event::GetCommandName>(event, "get_commandName");
    AddInstanceMethod<&Event::GetKeyCode>(event, "get_keyCode");
    AddInstanceMethod<&Event::SetDisplayIndex>(event, "set_displayIndex");
    AddInstanceMethod<&Event::IsKeyEvent>(event, "get_isKey");
    AddInstanceMethod<&Event::IsMouseEvent>(event, "get_isMouse");
    AddStaticMethod<&Event::GetCurrent>(event, "get_current");
    AddStaticMethod<&Event::InternalMakeMasterEventCurrent>(event, "Internal_MakeMasterEventCurrent",
                                                            kOzmirtMethodAttrPrivate);
    AddStaticMethod<&Event::InternalSetNativeEvent>(event, "Internal_SetNativeEvent", kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&Event::PopEvent>(event, "PopEvent", Type("Boolean"), {eventType});
    AddInstanceMethod<&Event::GetHashCode>(event, "GetHashCode", kOverrideFlags);
    AddInstanceMethod<&Event::Equals>(event, "Equals", kOverrideFlags);
    AddInstanceMethod<&Event::ToString>(event, "ToString", kOverrideFlags);
    AddStaticMethod<&EventStaticConstructor>(event, ".cctor", kOzmirtMethodAttrPrivate);
}

void UtilityStaticConstructor() {}

// Declares the exit exception, the skin with its settings, the pass utility, GUI and the target
// attribute, in that order because later ones use the types of earlier ones. GUIStyle must be
// declared before, as the skin's fields and a GUI method refer to it.
void DeclarePassClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    constexpr const char ns[] = "VirelEngine";
    OzmirtClass* systemObject = CorlibClass("System", "Object");
    OzmirtType* voidType = Type("Void");
    OzmirtType* int32 = Type("Int32");
    OzmirtType* single = Type("Single");
    OzmirtType* boolean = Type("Boolean");
    OzmirtType* exceptionType = Type("Exception");

    GUIExitException::s_Class =
        DeclareClass(image, ns, "ExitGUIException", CorlibClass("System", "Exception"),
                     int32_t(sizeof(OzmirtException)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);

    // The skin is a stored asset whose members are private: the core module's serialize-field
    // marker makes each of them stored, and its settings record a stored nested class.
    OzmirtClass* serializeField =
        ozmirt_class_from_name(ozmirt_class_get_image(ScriptableObject::s_Class), ns, "SerializeField");
    // Does nothing when the field or the marker class could not be obtained; the field is then
    // still declared, just not marked as stored.
    auto Stored = [serializeField](OzmirtField* field)
    {
        if (field != nullptr && serializeField != nullptr)
            AddAttribute(field, serializeField);
    };
    // Declared before the skin, which has a field of this type and allocates an instance of it in
    // its constructor.
    GUISkin::s_SettingsClass = DeclareClass(image, ns, "GUISettings", systemObject, int32_t(sizeof(SkinSettings)),
                                            kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kTypeAttrSerializable);
    OzmirtClass* settings = GUISkin::s_SettingsClass;
    OzmirtType* colorType = TypeOf(Color::s_Class);
    Stored(AddField(settings, "m_DoubleClickSelectsWord", boolean,
                    int32_t(offsetof(SkinSettings, doubleClickSelectsWord)), kOzmirtFieldAttrPrivate));
    Stored(AddField(settings, "m_TripleClickSelectsLine", boolean,
                    int32_t(offsetof(SkinSettings, tripleClickSelectsLine)), kOzmirtFieldAttrPrivate));
    // The float array is declared as a single Color field, so the field covers all four elements.
    Stored(AddField(settings, "m_CursorColor", colorType, int32_t(offsetof(SkinSettings, cursorColor)),
                    kOzmirtFieldAttrPrivate));
    Stored(AddField(settings, "m_CursorFlashSpeed", single, int32_t(offsetof(SkinSettings, cursorFlashSpeed)),
                    kOzmirtFieldAttrPrivate));
    Stored(AddField(settings, "m_SelectionColor", colorType, int32_t(offsetof(SkinSettings, selectionColor)),
                    kOzmirtFieldAttrPrivate));
    AddInstanceMethod<&SkinSettingsConstruct>(settings, ".ctor");

    GUISkin::s_Class = DeclareClass(image, ns, "GUISkin", ScriptableObject::s_Class, int32_t(sizeof(GUISkin)),
                                    kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* skin = GUISkin::s_Class;
    OzmirtType* skinType = TypeOf(skin);
    OzmirtType* fontType = TypeOf(Font::s_Class);
    OzmirtType* styleType = TypeOf(GUIStyle::s_Class);
    Stored(AddField(skin, "m_Font", fontType, FieldOffset(&GUISkin::m_Font), kOzmirtFieldAttrPrivate));
    // The styles lie in one C++ array, but scripts see a separate field for each. Entry i of
    // kControlStyleNames gets slot i, so with 8-byte pointers m_Toggle, at index 2, lies 16 bytes
    // after the first. Reordering the names would bind them to other slots.
    const int32_t firstStyle = FieldOffset(&GUISkin::m_ControlStyles);
    for (int i = 0; i < GUISkin::kControlStyleCount; ++i)
        Stored(AddField(skin, GUISkin::kControlStyleNames[i], styleType, firstStyle + i * int32_t(sizeof(GUIStyle*)),
                        kOzmirtFieldAttrPrivate));
    Stored(AddField(skin, "m_CustomStyles", ozmirt::TypeOf(ozmirt_array_class_get(GUIStyle::s_Class, 1)),
                    FieldOffset(&GUISkin::m_CustomStyles), kOzmirtFieldAttrPrivate));
    Stored(AddField(skin, "m_Settings", TypeOf(settings), FieldOffset(&GUISkin::m_Settings), kOzmirtFieldAttrPrivate));
    // The delegate type must exist before the static field that uses it can be declared.
    OzmirtClass* callback = DeclareDelegate(image, ns, "SkinChangedDelegate", voidType, {}, skin);
    SetStaticDataSize(skin, int32_t(sizeof(SkinStatics)));
    AddField(skin, "m_SkinChanged", TypeOf(callback), int32_t(offsetof(SkinStatics, skinChanged)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddField(skin, "current", skinType, int32_t(offsetof(SkinStatics, currentSkin)),
             kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    AddInstanceMethod<&GUISkin::Construct>(skin, ".ctor");
    AddInstanceMethodTyped<&GUISkin::GetFont>(skin, "get_font", fontType, {});
    AddInstanceMethod<&GUISkin::MakeCurrent>(skin, "MakeCurrent", kOzmirtMethodAttrAssembly);

    GUIUtility::s_Class = DeclareClass(image, ns, "GUIUtility", systemObject, int32_t(kOzmirtObjectHeaderSize));
    OzmirtClass* utility = GUIUtility::s_Class;
    // One delegate type without parameters serves both the take and the release hook.
    OzmirtClass* action = DeclareDelegate(image, ns, "CaptureHook", voidType, {}, utility);
    OzmirtClass* processHook =
        DeclareDelegate(image, ns, "ProcessEventHook", boolean, {int32, Type("IntPtr")}, utility);
    OzmirtClass* exceptionHook = DeclareDelegate(image, ns, "ExceptionHook", boolean, {exceptionType}, utility);
    SetStaticDataSize(utility, int32_t(sizeof(UtilityStatics)));
    // These fields are public, so managed code elsewhere can install its hooks by assigning them.
    const uint32_t staticField = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
    AddField(utility, "s_SkinMode", int32, int32_t(offsetof(UtilityStatics, passSkinMode)), staticField);
    AddField(utility, "s_OriginalID", int32, int32_t(offsetof(UtilityStatics, passOwnerId)), staticField);
    AddField(utility, "takeCapture", TypeOf(action), int32_t(offsetof(UtilityStatics, takeCaptureHook)), staticField);
    AddField(utility, "releaseCapture", TypeOf(action), int32_t(offsetof(UtilityStatics, releaseCaptureHook)),
             staticField);
    AddField(utility, "processEvent", TypeOf(processHook), int32_t(offsetof(UtilityStatics, processEventHook)),
             staticField);
    AddField(utility, "endContainerGUIFromException", TypeOf(exceptionHook),
             int32_t(offsetof(UtilityStatics, containerExceptionHook)), staticField);
    AddField(utility, "guiIsExiting", boolean, int32_t(offsetof(UtilityStatics, exiting)), staticField);
    AddStaticMethod<&GUIUtility::BeginGUI>(utility, "BeginGUI", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::EndGUI>(utility, "EndGUI", kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&GUIUtility::EndGUIFromException>(utility, "EndGUIFromException", boolean, {exceptionType},
                                                           kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&GUIUtility::EndContainerGUIFromException>(utility, "EndContainerGUIFromException", boolean,
                                                                    {exceptionType}, kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&GUIUtility::ProcessEvent>(utility, "ProcessEvent", boolean, {int32, Type("IntPtr")},
                                                    kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::TakeCapture>(utility, "TakeCapture", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::RemoveCapture>(utility, "RemoveCapture", kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&GUIUtility::IsExitException>(utility, "IsExitGUIException", boolean, {exceptionType},
                                                       kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::GetPixelsPerPoint>(utility, "get_pixelsPerPoint");
    AddStaticMethod<&GUIUtility::GetSystemCopyBuffer>(utility, "get_systemCopyBuffer");
    AddStaticMethod<&GUIUtility::SetSystemCopyBuffer>(utility, "set_systemCopyBuffer");
    AddStaticMethodTyped<&GUIUtility::GetBuiltinSkin>(utility, "GetBuiltinSkin", skinType, {},
                                                      kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::RequireGUIPass>(utility, "CheckOnGUI", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIUtility::ResetPassState>(utility, "ResetGlobalState", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&UtilityStaticConstructor>(utility, ".cctor", kOzmirtMethodAttrPrivate);

    GUI::s_Class = DeclareClass(image, ns, "GUI", systemObject, int32_t(kOzmirtObjectHeaderSize));
    OzmirtClass* gui = GUI::s_Class;
    // Kept in a static because the signature of CallWindowDelegate below needs it as its first
    // parameter type.
    GUI::s_WindowCallbackClass = DeclareDelegate(image, ns, "WindowFunction", voidType, {int32}, gui);
    SetStaticDataSize(gui, int32_t(sizeof(GUIStatics)));
    AddField(gui, "s_Skin", skinType, int32_t(offsetof(GUIStatics, skin)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(gui, "s_ScrollStepSize", single, int32_t(offsetof(GUIStatics, scrollStepSize)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(gui, "s_HotTextField", int32, int32_t(offsetof(GUIStatics, hotTextField)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddField(gui, "s_ScrollViewStates", Type("Object"), int32_t(offsetof(GUIStatics, scrollViewStates)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethodTyped<&GUI::GetSkin>(gui, "get_skin", skinType, {});
    AddStaticMethodTyped<&GUI::SetSkin>(gui, "set_skin", voidType, {skinType});
    AddStaticMethod<&GUI::SetChanged>(gui, "set_changed");
    // The managed list has to follow the C++ parameters one by one, including the unnamed third,
    // for the arguments to arrive in the right places.
    AddStaticMethodTyped<&GUI::CallWindowDelegate>(
        gui, "CallWindowDelegate", voidType,
        {TypeOf(GUI::s_WindowCallbackClass), int32, int32, skinType, int32, single, single, TypeOf(GUIStyle::s_Class)},
        kOzmirtMethodAttrAssembly);
    AddStaticMethod<&GUIStaticConstructor>(gui, ".cctor", kOzmirtMethodAttrPrivate);

    GUITargetAttribute::s_Class =
        DeclareClass(image, ns, "GUITargetAttribute", CorlibClass("System", "Attribute"),
                     int32_t(sizeof(GUITargetAttribute)), kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    OzmirtClass* target = GUITargetAttribute::s_Class;
    // The field exists for managed code; the C++ lookup takes its masks from the TargetDisplays
    // map.
    AddField(target, "displayMask", int32, int32_t(offsetof(GUITargetAttribute, displays)), kOzmirtFieldAttrPublic);
    AddStaticMethodTyped<&GUITargetAttribute::GetGUITargetAttrValue>(
        target, "GetGUITargetAttrValue", int32, {Type("Type"), Type("String")}, kOzmirtMethodAttrPrivate);
}
} // namespace

// Builds the image once. Each early return leaves the class pointers as they were and declares
// nothing.
void DeclareIMGUIModule()
{
    using namespace VirelEngine;
    // A second image of the same name would clash with the one already loaded, so this case is
    // reported and left alone.
    if (ozmirt_image_loaded(kIMGUIModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the immediate-mode GUI script classes are not declared.",
                       kIMGUIModuleAssembly);
        return;
    }
    // These classes come from other modules and are used as base, field or boxing types. If one is
    // absent the module is skipped silently, before an image is created, so no half-built image
    // remains.
    if (RectOffset::s_Class == nullptr || ScriptableObject::s_Class == nullptr || Font::s_Class == nullptr ||
        Texture::s_Class == nullptr || Vector2::s_Class == nullptr || Rect::s_Class == nullptr)
        return;
    OzmirtImage* image = ozmirt_image_create(kIMGUIModuleAssembly);
    if (image == nullptr)
        return;
    // The order matters: the pass classes use GUIStyle for skin fields and method parameters, so
    // the style classes come first.
    DeclareStyleClasses(image);
    DeclareEventClass(image);
    DeclarePassClasses(image);
    DeclareIMGUILayoutClasses(image);
}

void RegisterIMGUIModuleRecords()
{
    // Hands both functions to the startup list, so the declaration is added at initialization and
    // taken back at cleanup.
    RegisterRuntimeInitializeAndCleanup::Register(AddIMGUIModuleDeclaration, RemoveIMGUIModuleDeclaration, 0);
}
