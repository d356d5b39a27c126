#pragma once
// VirelEngine.UI.TweenPlayer`1 over ColorTween and over FloatTween: plays one tween record at a
// time as a coroutine of its host behaviour, one step per frame. PlayTween without a host (none,
// or destroyed) logs a warning and does nothing else; otherwise it cancels the running tween
// and, when the host's game object is inactive in the hierarchy (where the engine starts no
// coroutine), applies fraction 1 at once; else it starts a new TweenRoutine`1 over a copy of the
// record on the host. CancelTween stops the running routine on the host (a null host then raises
// NullReferenceException) and forgets it; a routine stopped this way, or by the host's
// deactivation, never applies its end value.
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

    static inline OzmirtClass* s_Class = nullptr;

    static TweenPlayer* New();
    static void Construct(TweenPlayer* self);
    static void SetHost(TweenPlayer* self, VirelEngine::MonoBehaviour* host);
    static void PlayTween(TweenPlayer* self, Record record);
    static void CancelTween(TweenPlayer* self);
};

using ColorTweenPlayer = TweenPlayer<ColorTween>;
using FloatTweenPlayer = TweenPlayer<FloatTween>;

void DeclareTweenPlayers(OzmirtImage* image);
} // namespace VirelEngineUI
