#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace Bindings
{
namespace
{
InternalCallRecorder s_Recorder = nullptr;
}

void RegisterInternalCalls(const InternalCallBinding* calls, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        ManagedRuntime::AddInternalCall(calls[i].name, calls[i].function);
        if (s_Recorder != nullptr)
            s_Recorder(calls[i]);
    }
}

void SetInternalCallRecorder(InternalCallRecorder recorder)
{
    s_Recorder = recorder;
}
} // namespace Bindings
