// The leak checker's scan in a sanitized build, over a thread whose dynamic TLS block (the
// thread_local data of a library loaded with dlopen) starts 16 bytes into a page: the scan must
// finish, and what the block alone holds is not a leak. The block's placement is forced by
// allocating blocks of its size until the allocator's next one starts at that offset.

#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/Sanitizers.h"

#include <gtest/gtest.h>

#if defined(VIREL_ADDRESS_SANITIZER) && defined(VIREL_DYNAMIC_TLS_LIBRARY)
#include <sanitizer/lsan_interface.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#endif

namespace
{
#if defined(VIREL_ADDRESS_SANITIZER) && defined(VIREL_DYNAMIC_TLS_LIBRARY)
const size_t kKeptBlockCount = 65536;
void* s_KeptBlocks[kKeptBlockCount];

// A block of a size no other allocation here has, whose address is dropped.
void* volatile s_Dropped = nullptr;
__attribute__((noinline)) void LeakOneBlock()
{
    s_Dropped = std::malloc(4327);
    s_Dropped = nullptr;
}

void ScanWithTheTlsBlockAtPageOffset16()
{
    void* library = dlopen(VIREL_DYNAMIC_TLS_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    typedef uintptr_t* (*ValueFunc)();
    const ValueFunc value =
        library != nullptr ? reinterpret_cast<ValueFunc>(dlsym(library, "DynamicTlsValue")) : nullptr;
    if (value == nullptr)
    {
        std::fprintf(stderr, "no dynamic TLS library: %s\n", dlerror());
        return;
    }
    // The C library allocates the block with malloc, in the size of the library's TLS data.
    const size_t size = sizeof(uintptr_t);
    s_KeptBlocks[0] = std::malloc(size);
    s_KeptBlocks[1] = std::malloc(size);
    const intptr_t stride = reinterpret_cast<intptr_t>(s_KeptBlocks[1]) - reinterpret_cast<intptr_t>(s_KeptBlocks[0]);
    for (size_t i = 2; i < kKeptBlockCount; ++i)
    {
        if ((reinterpret_cast<intptr_t>(s_KeptBlocks[i - 1]) + stride) % 4096 == 16)
            break;
        s_KeptBlocks[i] = std::malloc(size);
    }
    uintptr_t* block = value();
    *block = reinterpret_cast<uintptr_t>(std::malloc(4321));
    LeakOneBlock();
    std::fprintf(stderr, "dynamic TLS block at page offset %u\n", static_cast<unsigned>(uintptr_t(block) % 4096));
    __lsan_do_recoverable_leak_check();
    std::fprintf(stderr, "leak scan finished\n");
}
#endif
} // namespace

TEST(SanitizedExit, TheLeakScanFinishesOverADynamicTlsBlockSixteenBytesIntoAPage)
{
#if !defined(VIREL_ADDRESS_SANITIZER) || !defined(VIREL_DYNAMIC_TLS_LIBRARY)
    GTEST_SKIP() << "only an AddressSanitizer build scans for leaks";
#else
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("dynamic-tls"));
    const ChildProcessResult child =
        RunInChildProcess(folder.PathOf("out"), folder.PathOf("err"), &ScanWithTheTlsBlockAtPageOffset16);
    ASSERT_TRUE(child.started);
    ASSERT_NE(std::string::npos, child.err.find("dynamic TLS block at page offset 16\n"))
        << "the block was not placed where the scan once failed:\n"
        << child.err;
    EXPECT_TRUE(child.exited && child.exitStatus == 0) << child.err;
    EXPECT_NE(std::string::npos, child.err.find("leak scan finished")) << child.err;
    EXPECT_EQ(std::string::npos, child.err.find("Tracer caught")) << child.err;
    // Held only by the TLS block: reachable.
    EXPECT_EQ(std::string::npos, child.err.find("of 4321 byte(s)")) << child.err;
    // The scan still reports a real leak.
    EXPECT_NE(std::string::npos, child.err.find("of 4327 byte(s)")) << child.err;
#endif
}
