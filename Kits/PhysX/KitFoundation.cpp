/*
 * Owns the one foundation object and routes memory and error reports through the callbacks it was
 * created with. PxCreateFoundation places the object in memory from the caller's allocator,
 * publishes it in s_Foundation and then hooks Bullet's allocation to it. The kit's Allocate, Free
 * and ReportError, like the Bullet hooks, reach the callbacks through that pointer, so allocation
 * needs a live foundation. Release undoes these steps and is refused while the physics object
 * exists.
 */
#include "Kits/PhysX/KitInternal.h"

#include <LinearMath/btAlignedAllocator.h>

#include <cstdarg>
#include <cstdio>

namespace physx
{
namespace
{
class Foundation final : public PxFoundation
{
public:
    Foundation(PxAllocatorCallback& allocator, PxErrorCallback& errors) : mAllocator(allocator), mErrors(errors) {}

    void release() override;
    PxErrorCallback& getErrorCallback() override { return mErrors; }
    PxAllocatorCallback& getAllocatorCallback() override { return mAllocator; }
    void setErrorLevel(PxU32 mask) override { mErrorLevel = mask; }
    PxU32 getErrorLevel() const override { return mErrorLevel; }

    PxAllocatorCallback& mAllocator;
    PxErrorCallback& mErrors;
    PxU32 mErrorLevel = PxErrorCode::eMASK_ALL;
};

// Process-wide: one foundation at a time. Constant-initialised, set by PxCreateFoundation.
Foundation* s_Foundation = nullptr;

void* BulletAllocate(size_t size)
{
    return s_Foundation->mAllocator.allocate(size, "Bullet", __FILE__, __LINE__);
}

void BulletFree(void* block)
{
    if (block)
        s_Foundation->mAllocator.deallocate(block);
}

void Foundation::release()
{
    if (kit::GetPhysics())
    {
        PX_KIT_ERROR(eINVALID_OPERATION, "PxFoundation::release: the physics object still exists");
        return;
    }
    // Bullet goes back to its default allocator while s_Foundation is still set, since the hooks
    // dereference it.
    btAlignedAllocSetCustom(nullptr, nullptr);
    s_Foundation = nullptr;
    // The reference is taken out first because the member can't be read once the destructor has
    // run, and the object's own memory goes back through it.
    PxAllocatorCallback& allocator = mAllocator;
    this->~Foundation();
    allocator.deallocate(this);
}
} // namespace

PxFoundation* PxCreateFoundation(PxU32 version, PxAllocatorCallback& allocator, PxErrorCallback& errorCallback)
{
    if (version != PX_PHYSICS_VERSION)
    {
        // Reported straight to the caller's callback: kit::ReportError would drop the message with
        // no foundation, or send it to the existing one's callback.
        errorCallback.reportError(PxErrorCode::eINVALID_PARAMETER, "PxCreateFoundation: version mismatch", __FILE__,
                                  __LINE__);
        return nullptr;
    }
    if (s_Foundation)
    {
        errorCallback.reportError(PxErrorCode::eINVALID_OPERATION, "PxCreateFoundation: a foundation exists already",
                                  __FILE__, __LINE__);
        return nullptr;
    }
    void* memory = allocator.allocate(sizeof(Foundation), "PxFoundation", __FILE__, __LINE__);
    s_Foundation = new (memory) Foundation(allocator, errorCallback);
    // Every array, pool and object of the simulation library now comes from the engine.
    btAlignedAllocSetCustom(&BulletAllocate, &BulletFree);
    return s_Foundation;
}

PxFoundation* PxGetFoundation()
{
    return s_Foundation;
}

namespace kit
{
void ReportError(PxErrorCode::Enum code, const char* file, int line, const char* format, ...)
{
    // Codes are bits tested against the level mask, so a mask of 0 silences every kit report.
    // Without a foundation the report is dropped.
    if (!s_Foundation || !(s_Foundation->mErrorLevel & code))
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    // Longer messages are cut to 1023 characters and a terminator.
    vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    s_Foundation->mErrors.reportError(code, message, file, line);
}

void* Allocate(size_t size)
{
    return s_Foundation->mAllocator.allocate(size, "kit", __FILE__, __LINE__);
}

void Free(void* block)
{
    if (block)
        s_Foundation->mAllocator.deallocate(block);
}
} // namespace kit
} // namespace physx
