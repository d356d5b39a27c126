#pragma once
// The Metal graphics device (renderer type 16) and the platform's autorelease pool.
//
// No Metal device exists on this platform: CreateGfxDeviceMetal answers null, which the device
// creation treats as a renderer it cannot make (the shell never selects Metal here). The
// autorelease pool has nothing to drain, so RunInAutoreleasePool is the plain call. Any thread.

class GfxDevice;

GfxDevice* CreateGfxDeviceMetal();

// Calls (object.*function)(argument) inside an autorelease pool and returns its result.
template <typename Object, typename Result, typename Parameter, typename Argument>
Result RunInAutoreleasePool(Object& object, Result (Object::*function)(Parameter), Argument&& argument)
{
    return (object.*function)(static_cast<Argument&&>(argument));
}
