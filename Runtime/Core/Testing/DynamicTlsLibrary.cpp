// A library the tests load with dlopen, so that its thread_local data is a dynamic TLS block
// allocated on the heap when a thread first reaches it.

#include <cstdint>

namespace
{
thread_local uintptr_t t_Value = 0;
}

extern "C" __attribute__((visibility("default"))) uintptr_t* DynamicTlsValue()
{
    return &t_Value;
}
