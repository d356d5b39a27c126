#pragma once
// The image "VirelEngine.IMGUIModule.dll": the script side of the immediate-mode GUI, declared
// when the managed runtime starts (the start-up record adds DeclareIMGUIModule to the runtime's
// image declarations), after the core module, whose objects, rectangles and offsets it uses.
//
// GUIStyle, GUIStyleState and Event wrap native records of the native GUI (internal calls, a
// null record raises NullReferenceException "GetRef"); GUIContent is a plain record. Event adds
// the current and master events, equality, hashing and its text form. The layout tree
// (GUILayoutNode, GUILayoutContainer, GUIScrollContainer, measured and placed in both axes) and
// its driver (GUILayoutUtility: one state per script and per window, kept from a layout pass to
// the later passes) arrange rectangles without coordinates. GUIUtility is what the native GUI
// calls around every OnGUI (BeginGUI, EndGUI, EndGUIFromException and the exit exception), with
// the copy buffer and pixels per point; GUI holds the pass's skin, GUISkin the skin asset, and
// GUITargetAttribute the displays an OnGUI serves.
//
// Main thread, as every GUI pass; finalisers run on the finaliser thread and only call Cleanup.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/AnimationCurve.h"
#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/Rect.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
struct ManagedList;
}
struct Font;

struct GUIStyle
{
    OzmirtObject header;
    void* m_NativeStyle;
    RectOffset* m_Margin;
    RectOffset* m_Padding;

    static OzmirtClass* s_Class;

    static GUIStyle* New();
    static void Construct(GUIStyle* self);
    static OzmirtString* GetName(GUIStyle* self);
    static RectOffset* GetMargin(GUIStyle* self);
    static RectOffset* GetPadding(GUIStyle* self);
    static float GetFixedWidth(GUIStyle* self);
    static float GetFixedHeight(GUIStyle* self);
    static bool GetStretchWidth(GUIStyle* self);
    static void SetStretchWidth(GUIStyle* self, bool stretch);
    static bool GetStretchHeight(GUIStyle* self);
    static GUIStyle* GetBlank();
    static void SetDefaultFont(Font* font);
    static OzmirtString* ToString(GUIStyle* self);
};

struct GUIStyleState
{
    OzmirtObject header;
    void* m_NativeState;
    GUIStyle* m_SourceStyle;

    static OzmirtClass* s_Class;
    static void Construct(GUIStyleState* self);
};

struct GUIContent
{
    OzmirtObject header;
    OzmirtString* m_Text;
    OzmirtObject* m_Image;
    OzmirtString* m_Tooltip;

    static OzmirtClass* s_Class;
    static void Construct(GUIContent* self);
    static void ConstructText(GUIContent* self, OzmirtString* text);
    static void ConstructFull(GUIContent* self, OzmirtString* text, OzmirtObject* image, OzmirtString* tooltip);
    static void ClearStaticCache();
    static GUIContent* GetEmpty();
};

struct Event
{
    OzmirtObject header;
    void* m_NativeEvent;

    static OzmirtClass* s_Class;

    static void Construct(Event* self);
    static void ConstructForDisplay(Event* self, int32_t displayIndex);
    static int32_t GetRawType(Event* self);
    static int32_t GetType(Event* self);
    static Vector2 GetMousePosition(Event* self);
    static int32_t GetModifiers(Event* self);
    static uint16_t GetCharacter(Event* self);
    static OzmirtString* GetCommandName(Event* self);
    static int32_t GetKeyCode(Event* self);
    static void SetDisplayIndex(Event* self, int32_t displayIndex);
    static bool IsKeyEvent(Event* self);
    static bool IsMouseEvent(Event* self);
    static Event* GetCurrent();
    static void InternalMakeMasterEventCurrent(int32_t displayIndex);
    static void InternalSetNativeEvent(void* nativeEvent);
    static bool PopEvent(Event* target);
    static int32_t GetHashCode(Event* self);
    static bool Equals(Event* self, OzmirtObject* other);
    static OzmirtString* ToString(Event* self);
};

struct GUILayoutNode
{
    OzmirtObject header;
    float minWidth;
    float maxWidth;
    float minHeight;
    float maxHeight;
    Rect rect;
    int32_t stretchWidth;
    int32_t stretchHeight;
    GUIStyle* style;

    static OzmirtClass* s_Class;

    static void Construct(GUILayoutNode* self, float minWidth, float maxWidth, float minHeight, float maxHeight,
                          GUIStyle* style);
    static GUIStyle* GetStyle(GUILayoutNode* self);
    static void SetStyle(GUILayoutNode* self, GUIStyle* style);
    // The operations below go to the run-time class's version (node, container or scroll container).
    static RectOffset* GetMarginOf(GUILayoutNode* self);
    static void ComputeWidth(GUILayoutNode* self);
    static void ComputeHeight(GUILayoutNode* self);
    static void PlaceHorizontally(GUILayoutNode* self, float x, float width);
    static void PlaceVertically(GUILayoutNode* self, float y, float height);
    static void AdoptStyle(GUILayoutNode* self, GUIStyle* style);
    static void ApplySizeOptions(GUILayoutNode* self, OzmirtArray* options);
    static OzmirtString* ToString(GUILayoutNode* self);
};

struct GUILayoutContainer : GUILayoutNode
{
    Events::ManagedList* entries;
    bool isVertical;
    bool localCoords;
    bool isWindow;
    bool widthPassUsesPadding;
    bool heightPassUsesPadding;
    float spacing;
    int32_t windowId;
    int32_t cursor;
    int32_t stretchSumX;
    int32_t stretchSumY;
    float childMinWidth;
    float childMaxWidth;
    float childMinHeight;
    float childMaxHeight;
    RectOffset* ownMargin;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_ListClass;

    static GUILayoutContainer* New();
    static void Construct(GUILayoutContainer* self);
    // Back to what Construct made, keeping its child list (emptied) and margin record.
    static void Reset(GUILayoutContainer* self);
    static void ResetCursor(GUILayoutContainer* self);
    // Appends a child (a caller that builds a tree by hand).
    static void Add(GUILayoutContainer* self, GUILayoutNode* child);
};

struct GUIScrollContainer : GUILayoutContainer
{
    bool scrollsHorizontally;
    bool scrollsVertically;
    bool showsHorizontalBar;
    bool showsVerticalBar;
    float contentMinWidth;
    float contentMaxWidth;
    float contentMinHeight;
    float contentMaxHeight;
    float viewWidth;
    float viewHeight;
    GUIStyle* horizontalBarStyle;
    GUIStyle* verticalBarStyle;

    static OzmirtClass* s_Class;
    static void Construct(GUIScrollContainer* self);
};

struct GUILayoutSizeOption
{
    OzmirtObject header;
    int32_t kind;
    OzmirtObject* value;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_KindClass;
};

struct GUILayoutSizes
{
    static OzmirtClass* s_Class;
    static GUILayoutSizeOption* FixedWidth(float width);
    static GUILayoutSizeOption* FixedHeight(float height);
    // An option of any kind with a float (kinds 0-5) or int (kinds 6, 7, 13) value.
    static GUILayoutSizeOption* Make(int32_t kind, float floatValue, int32_t intValue);
};

struct GUILayoutState
{
    OzmirtObject header;
    GUILayoutContainer* root;
    Events::ManagedList* containerStack;
    GUILayoutContainer* freeWindows;
    // The trees of the layout pass before last, emptied and taken again by the next layout pass
    // of the owner, so that a GUI that draws the same every frame makes no garbage.
    GUILayoutContainer* spareRoot;
    GUILayoutContainer* spareFreeWindows;

    static OzmirtClass* s_Class;
    static void Construct(GUILayoutState* self);
};

struct GUILayoutUtility
{
    static OzmirtClass* s_Class;

    static GUILayoutState* SelectLayoutState(int32_t id, bool isWindow);
    static void BeginLayout(int32_t ownerId);
    static void BeginWindowLayout(int32_t windowId, GUIStyle* style, OzmirtArray* options);
    static void LayoutToScreen();
    static void LayoutToScreenUnclamped();
    static void LayoutFreeContainers(GUILayoutContainer* container);
    static void LayoutSingleContainer(GUILayoutContainer* container);
    static Rect GetWindowRect(int32_t windowId);
    static void MoveWindow(int32_t windowId, Rect rect);
    static GUIStyle* GetSpacerStyle();
    static GUILayoutState* GetActiveState();
};

struct GUISkin : ScriptableObject
{
    // The control styles a skin holds, in the order of kControlStyleNames.
    static constexpr int kControlStyleCount = 20;
    static const char* const kControlStyleNames[kControlStyleCount];

    OzmirtObject* m_Font;
    GUIStyle* m_ControlStyles[kControlStyleCount];
    OzmirtArray* m_CustomStyles;
    OzmirtObject* m_Settings;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_SettingsClass;
    static void Construct(GUISkin* self);
    static OzmirtObject* GetFont(GUISkin* self);
    static void MakeCurrent(GUISkin* self);
};

struct GUIUtility
{
    static OzmirtClass* s_Class;

    static void BeginGUI(int32_t skinMode, int32_t ownerId, int32_t useLayout);
    static void EndGUI(int32_t layoutKind);
    static bool EndGUIFromException(OzmirtObject* exception);
    static bool EndContainerGUIFromException(OzmirtObject* exception);
    static bool ProcessEvent(int32_t instanceId, void* nativeEvent);
    static void TakeCapture();
    static void RemoveCapture();
    static bool IsExitException(OzmirtObject* exception);
    static float GetPixelsPerPoint();
    static OzmirtString* GetSystemCopyBuffer();
    static void SetSystemCopyBuffer(OzmirtString* text);
    static GUISkin* GetBuiltinSkin();
    static void RequireGUIPass();
    static void ResetPassState();
    static int32_t GetPassOwnerId();
    static int32_t GetPassSkinMode();
};

struct GUI
{
    static OzmirtClass* s_Class;
    static OzmirtClass* s_WindowCallbackClass;

    static GUISkin* GetSkin();
    static void SetSkin(GUISkin* skin);
    static void SetChanged(bool changed);
    static void CallWindowDelegate(OzmirtObject* callback, int32_t id, int32_t instanceId, GUISkin* skin,
                                   int32_t forceSize, float width, float height, GUIStyle* style);
};

struct GUITargetAttribute
{
    OzmirtObject header;
    int32_t displays;

    static OzmirtClass* s_Class;
    // Puts the attribute with that display mask on a script's method (what the attribute in the
    // script's source does).
    static void Declare(OzmirtMethod* method, int32_t displays);
    static int32_t GetGUITargetAttrValue(OzmirtObject* type, OzmirtString* methodName);
};

struct GUIExitException
{
    static OzmirtClass* s_Class;
};
} // namespace VirelEngine

void DeclareIMGUIModule();
void RegisterIMGUIModuleRecords();
