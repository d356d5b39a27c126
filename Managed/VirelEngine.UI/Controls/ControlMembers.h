#pragma once
// What the value controls (slider, scrollbar, text entry field) declare and do alike: their
// serializable events over one argument, made with the control and raised through the event's
// own Raise after the control's profiler marker, and the rebuild-target members of a control
// that never queues itself. Main thread, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
struct Component;
struct Object;
namespace Events
{
struct ArgumentEvent;
}
} // namespace VirelEngine

namespace VirelEngineUI
{
namespace controls
{
// The serializable event class of the name derived from the engine's event over the argument
// class; its Raise is stored in *raise. Null (and *raise untouched) when the engine's events are
// not declared.
OzmirtClass* DeclareArgumentEvent(OzmirtImage* image, const char* name, OzmirtClass* argument, OzmirtMethod** raise);
// A new, empty event of the class; null for a null class.
VirelEngine::Events::ArgumentEvent* NewArgumentEvent(OzmirtClass* eventClass);
// The control's profiler marker, then the event raised with the argument's address; nothing more
// without an event.
void Report(VirelEngine::Object* control, const char* marker, OzmirtMethod* raise,
            VirelEngine::Events::ArgumentEvent* event, void* argument);
// What a direction change of a slider or scrollbar does to the control's own rect with its
// children (keeping their positions): the layout axes swapped when the axis changed, then the
// layout mirrored on the new axis when the reversal changed.
void FollowDirectionChange(VirelEngine::Component* control, int32_t oldAxis, bool oldReversed, int32_t newAxis,
                           bool newReversed);
// Rebuild, LayoutRebuildDone and GraphicRebuildDone doing nothing and the control's transform as
// its rebuild transform.
void AddIdleRebuildTarget(OzmirtClass* control);
} // namespace controls
} // namespace VirelEngineUI
