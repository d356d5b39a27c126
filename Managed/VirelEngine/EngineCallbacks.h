#pragma once
// The static methods the native engine calls into script classes of the core module, found by
// class and method name through the class caches: the application's low-memory and
// before-render notices, the camera render stages, the display list, culling-group visibility
// changes, the completion of asynchronous operations, measurements of layout nodes and reads of
// managed streams. Each turns
// the native event into calls of the script handlers set on the class; handlers are set by
// scripts, nothing in the engine sets them. An exception a handler raises goes back to the
// native caller, which logs it and carries on; what changed before it stays changed.
//
// Cameras, displays, culling groups and asynchronous operations are declared here only as far
// as these callbacks need them (their subsystems add their other members): Camera (Camera.h)
// gets its members from its own area, CullingGroup and AsyncOperation hold their native record's
// address first, Display its native display's.
//
// Main thread, like every script, except the stream callbacks, which run on the thread that
// reads and touch only the stream handed to them.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Coroutine.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{

// VirelEngine.Display: one display; the class's statics list them (the first is the main one).
struct Display
{
    OzmirtObject header;
    // The native display; null for the placeholder the class starts with.
    void* nativeDisplay;
    static OzmirtClass* s_Class;

    // The displays' list (never empty once the class is initialised) and one display's
    // rendering size; a null display raises NullReferenceException.
    static OzmirtArray* GetDisplays();
    static int32_t GetRenderingWidth(Display* self);
    static int32_t GetRenderingHeight(Display* self);
};

// VirelEngine.CullingGroupTransition: laid out by the native culling code; passed on as it is.
struct CullingGroupTransition
{
    int32_t index;
    uint8_t previousState;
    uint8_t currentState;
    uint8_t reserved[2];
    static OzmirtClass* s_Class;
};
static_assert(sizeof(CullingGroupTransition) == 8, "the native culling code steps through 8-byte records");

struct CullingGroup
{
    OzmirtObject header;
    void* m_Ptr;
    // VirelEngine.CullingGroup/VisibilityChangedHandler (one CullingGroupTransition), or null.
    OzmirtObject* m_OnStateChanged;
    static OzmirtClass* s_Class;
};

// VirelEngine.AsyncOperation, a yield instruction: its native operation, then the handler told
// once when it completes (VirelEngine.AsyncOperation/CompletionHandler, the operation). Scripts
// read its progress and let a loaded scene activate through it.
struct AsyncOperation
{
    OzmirtObject header;
    void* m_Ptr;
    OzmirtObject* completionHandler;
    static OzmirtClass* s_Class;

    // How far the operation is, 0 to 1, as the native operation reports it.
    static float GetProgress(AsyncOperation* self);
    static void SetAllowSceneActivation(AsyncOperation* self, bool allow);
};

namespace CSSLayout
{
// VirelEngine.CSSLayout.MeasuredSize: what a measure handler answers, width first.
struct MeasuredSize
{
    float width;
    float height;
    static OzmirtClass* s_Class;
};

// The layout bridge, VirelEngine.CSSLayout.Native: the handler that measures a layout node
// (VirelEngine.CSSLayout.MeasureHandler), held weakly, so that a collected handler counts as
// none; null removes the node's. The layout engine registers them; main thread.
void SetMeasureHandler(void* node, OzmirtObject* handler);
} // namespace CSSLayout
} // namespace VirelEngine
