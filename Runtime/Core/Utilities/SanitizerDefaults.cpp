// Compiled into every executable of an AddressSanitizer or ThreadSanitizer build (never into a
// library: the runtime looks the hooks up in the executable), so they hold however a test is
// started (ctest, scripts/test, the executable itself). ASAN_OPTIONS from the environment still
// win; ThreadSanitizer adds the suppressions of TSAN_OPTIONS to these.
//
// intercept_tls_get_addr=0: the leak checker's exit scan takes a thread's dynamic TLS blocks
// (the thread_local data of libraries loaded with dlopen, such as the LLVM that Mesa's software
// rasteriser loads to compile shaders) from the __tls_get_addr interceptor, which guesses a
// block's extent from a header that older C libraries put in front of it when the block starts
// 16 bytes into a page. This C library keeps no such header there, so a block that lands at
// that offset (one placement in 256, by chance of the heap's state) hands the scan the
// allocator's own chunk header as an address range, and the scan dies on it ("Tracer caught
// signal 11") after every test passed. The blocks are still scanned without the interceptor:
// the checker treats what the dynamic loader allocates, dynamic TLS blocks among it, as
// reachable, and scans it.
//
// The leaks suppressed, the libraries' own blocks, not the engine's: D-Bus, which SDL's video
// opens on an X display for its input methods and screen saver, keeps a read buffer of its own
// to the end of the process, after SDL has let go of its connection; the system's font
// configuration, loaded by a text's first look-up of a bold or italic face, loses a block of its
// own while it parses its files.

// ThreadSanitizer's suppressions: Mesa's software rasterisers, under OpenGL ES (swrast_dri.so)
// and under Vulkan's lavapipe (libvulkan_lvp.so), are not instrumented. ThreadSanitizer sees
// only the calls they make into the C library and not the order their own atomics give, so it
// reports races between their worker threads on their own locks and conditions (a fence's mutex
// and condition destroyed once its waiter is woken, while the worker that signalled them is
// still in pthread_cond_broadcast). A report's stacks show the driver as the caller of such a
// call, and a report is dropped when one of its access stacks passes through the driver (or one
// of its threads was started by it); races between two accesses of our own code stay reported,
// also on memory the drivers allocated and map for us. "called_from_lib:" would hide the
// drivers' calls instead, but with it the OpenGL ES device tests, run in one process, stop in
// ThreadSanitizer's deadlock detector, whose list of held locks overflows with locks taken in
// LLVM under llvmpipe.
//
// The Khronos validation layer, which the Metal device runs under where it is installed, is not
// instrumented either: its own locks, taken in its own order around the Vulkan calls the Metal
// kit makes, show as lock-order inversions between its mutexes and read-write locks, and the
// same blindness to its atomics as races. Both are dropped when a stack passes through the layer.

#include "Runtime/Core/Utilities/Sanitizers.h"

#if defined(VIREL_ADDRESS_SANITIZER)
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "intercept_tls_get_addr=0";
}

extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libfontconfig.so\n";
}
#endif

#if defined(VIREL_THREAD_SANITIZER)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:swrast_dri.so\n"
           "race:libvulkan_lvp.so\n"
           "race:libVkLayer_khronos_validation.so\n"
           "deadlock:libVkLayer_khronos_validation.so\n";
}
#endif
