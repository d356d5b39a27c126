#pragma once
// VirelEngine.UI.TweenPlayer`1 over ColorTween and over FloatTween: plays one tween record at a
// time as a coroutine of its container behaviour, one step per frame. Bind stores the container.
// Play without a container (none, or destroyed) logs a warning and does nothing else; otherwise
// it stops the running tween and, when the container's game object is inactive in the hierarchy
// (where the engine starts no coroutine), applies fraction 1 at once; else it starts a new
// TweenRoutine`1 over a copy of the record on the container. Stop stops the running routine on
// the container (a null container then raises NullReferenceException) and forgets it; a routine
// stopped this way, or by the container's deactivation, never applies its end value.
//
// The player remembers its routine with the generation it was started under, and a routine
// moves to the next generation when it ends by itself (or is disposed). Stop compares the two:
// a remembered routine that has ended is stale, is forgotten, and is never handed to the engine.
//
// VirelEngine.UI.TweenRoutine`1 is the coroutine (an IEnumerator whose Current is always null):
// the first step ends at once for a record without a target; each step then applies
// elapsed / duration clamped to 0..1 after adding the frame's delta time (unscaled when the
// record ignores time scale) and waits a frame, and the step after elapsed reached the duration
// applies 1 and ends. A duration of 0 or less applies 1 in the first step. Dispose ends it;
// Reset raises NotSupportedException.
//
// Main thread only, under a managed-call boundary.

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine.UI/TweenRecords.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngineUI
{
template <typename Record> struct TweenRoutine
{
    OzmirtObject header;
    Record record;
    float elapsed;
    float fraction;
    OzmirtObject* current;
    bool disposed;
    int32_t state; // 0 not started, 1 waiting for the next frame, -1 finished
    int32_t generation;

    static inline OzmirtClass* s_Class = nullptr;

    static TweenRoutine* New(const Record& record);
    static bool MoveNext(TweenRoutine* self);
    static OzmirtObject* GetCurrent(TweenRoutine* self);
    static void Dispose(TweenRoutine* self);
    static void Reset(TweenRoutine* self);
};

template <typename Record> struct TweenPlayer
{
    OzmirtObject header;
    VirelEngine::MonoBehaviour* host;
    TweenRoutine<Record>* routine;
    // The generation routine was started under; it is stale once the routine's own moved on.
    int32_t routineGeneration;
    int32_t generations;

    static inline OzmirtClass* s_Class = nullptr;

    static TweenPlayer* New();
    static void Construct(TweenPlayer* self);
    static void Bind(TweenPlayer* self, VirelEngine::MonoBehaviour* host);
    static void Play(TweenPlayer* self, Record record);
    static void Stop(TweenPlayer* self);
};

using ColorTweenPlayer = TweenPlayer<ColorTween>;
using FloatTweenPlayer = TweenPlayer<FloatTween>;

void DeclareTweenPlayers(OzmirtImage* image);
} // namespace VirelEngineUI
