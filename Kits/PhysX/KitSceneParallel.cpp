// How a spread step shares its ranges with the helpers it recruits.

#include "Kits/PhysX/KitScene.h"

#include <algorithm>
#include <thread>

namespace physx
{
namespace kit
{
namespace
{
// The scene whose step this thread runs, so that a helper the dispatcher runs at once on the
// recruiting thread itself does not wait there for a step that cannot go on without it.
thread_local const Scene* t_SteppingScene = nullptr;

const int kPieceBits = 32;
const PxU64 kPieceMask = (PxU64(1) << kPieceBits) - 1;

// A waiting thread spins a little (a range usually opens within microseconds), then lets
// others run: the machine may have fewer cores than waiting threads.
void Pause(unsigned& rounds)
{
    if (rounds++ < 64)
    {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
        return;
    }
    std::this_thread::yield();
}
} // namespace

void Scene::waitForHelpers()
{
    for (HelperTask& helper : mHelpers)
    {
        unsigned rounds = 0;
        while (helper.mBusy.load(std::memory_order_acquire))
            Pause(rounds);
    }
}

void Scene::openCrew()
{
    if (mHelperCount <= 0)
        return;
    t_SteppingScene = this;
    mRangeWord.store(0, std::memory_order_relaxed);
    mRecruitsLeft.store(mHelperCount, std::memory_order_relaxed);
    mCrewOpen.store(true, std::memory_order_release);
    recruitHelpers();
}

void Scene::closeCrew()
{
    if (mHelperCount <= 0)
        return;
    mCrewOpen.store(false, std::memory_order_release);
    t_SteppingScene = nullptr;
}

void Scene::parallelFor(int count, int grain, RangeFunction fn, void* context)
{
    if (count <= 0)
        return;
    const int pieces = (count + grain - 1) / grain;
    if (pieces < 2 || !mCrewOpen.load(std::memory_order_relaxed))
        return fn(context, 0, count);
    mRangeFunction = fn;
    mRangeContext = context;
    mRangeCount = count;
    mPieceGrain = grain;
    mPiecesDone.store(0, std::memory_order_relaxed);
    // Publishes the range: a thread that claims one of its pieces sees everything above.
    mRangeWord.store(PxU64(pieces) << kPieceBits, std::memory_order_release);
    runPieces();
    unsigned rounds = 0;
    while (mPiecesDone.load(std::memory_order_acquire) < pieces)
        Pause(rounds);
}

bool Scene::runPieces()
{
    bool ran = false;
    PxU64 word = mRangeWord.load(std::memory_order_acquire);
    for (;;)
    {
        const PxU64 next = word & kPieceMask;
        if (next >= (word >> kPieceBits))
            return ran;
        if (!mRangeWord.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        const int begin = int(next) * mPieceGrain;
        mRangeFunction(mRangeContext, begin, std::min(mRangeCount, begin + mPieceGrain));
        mPiecesDone.fetch_add(1, std::memory_order_release);
        ran = true;
        word = mRangeWord.load(std::memory_order_acquire);
    }
}

void Scene::helpStep()
{
    if (!mCrewOpen.load(std::memory_order_acquire))
        return;
    if (t_SteppingScene == this)
    {
        // Run at once by the recruiting step itself: it takes every piece on its own anyway.
        return;
    }
    recruitHelpers();
    unsigned rounds = 0;
    for (;;)
    {
        if (runPieces())
        {
            rounds = 0;
            continue;
        }
        if (!mCrewOpen.load(std::memory_order_acquire))
            return;
        Pause(rounds);
    }
}

void Scene::recruitHelpers()
{
    // Each thread that joins the step wakes at most two more: no thread pays for every
    // wake-up, and the wake-ups overlap.
    for (int n = 0; n < 2; ++n)
    {
        if (!mCrewOpen.load(std::memory_order_acquire))
            return;
        int left = mRecruitsLeft.load(std::memory_order_relaxed);
        do
        {
            if (left <= 0)
                return;
        } while (
            !mRecruitsLeft.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel, std::memory_order_relaxed));
        HelperTask* helper = nullptr;
        for (HelperTask& candidate : mHelpers)
        {
            bool idle = false;
            if (candidate.mBusy.compare_exchange_strong(idle, true, std::memory_order_acq_rel))
            {
                helper = &candidate;
                break;
            }
        }
        // Every helper is taken, some still on their way from an earlier step.
        if (!helper)
            return;
        helper->setContinuation(*this, nullptr);
        helper->removeReference();
    }
}

void Scene::finishStepTask(PxBaseTask* continuation)
{
    mStepDone.store(true, std::memory_order_release);

    if (continuation)
        continuation->removeReference();
}
} // namespace kit
} // namespace physx
