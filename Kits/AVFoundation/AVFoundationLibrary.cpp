/*
 * Owns the kit's two dispatch queues and registers the library at start-up. Both queues live in
 * one heap holder, which RegisterAVKitQueueRecords adds to the start-up registry; the accessors
 * read that holder on each call, and AVKitWaitIdle waits on both queues through them.
 */
#include "Kits/AVFoundation/AVFoundationLibrary.h"

#include "Kits/AVFoundation/AVFoundation.h"
#include "Kits/Foundation/Dispatch.h"
#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/QuartzCore/QuartzCoreLibrary.h"
#include "Kits/UIKit/UIKitLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"

namespace
{
struct AVKitQueues
{
    DispatchQueue* kit = DispatchQueueCreate("AVFoundation");
    DispatchQueue* audio = DispatchQueueCreate("AVAudioTap");
    ~AVKitQueues()
    {
        DispatchQueueDestroy(audio);
        DispatchQueueDestroy(kit);
    }
};

StaticHeapHolder<AVKitQueues> s_Queues(kMemVideo);
} // namespace

// Returns null while the holder has no object, instead of reading through it.
DispatchQueue* AVKitQueue()
{
    return s_Queues.Get() != nullptr ? s_Queues.Get()->kit : nullptr;
}

DispatchQueue* AVKitAudioQueue()
{
    return s_Queues.Get() != nullptr ? s_Queues.Get()->audio : nullptr;
}

void AVKitWaitIdle()
{
    // A kit block may queue audio work and the reverse, so wait until both rest together.
    for (int pass = 0; pass < 3; ++pass)
    {
        DispatchWaitIdle(AVKitQueue());
        DispatchWaitIdle(AVKitAudioQueue());
    }
}

void RegisterAVKitQueueRecords()
{
    StaticHeapHolderBase::Register(&s_Queues, "AVFoundation", "KitQueues", kStaticHeapLazy, 0);
}

void RegisterAVFoundationLibrary()
{
    static bool s_Registered = false;
    // The list puts the libraries this one builds on ahead of its own queue records.
    RegisterLibraryOnce(s_Registered, {&RegisterFoundationLibrary, &RegisterUIKitLibrary, &RegisterQuartzCoreLibrary,
                                       &RegisterAVKitQueueRecords});
}
