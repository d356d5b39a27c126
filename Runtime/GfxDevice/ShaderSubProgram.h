#pragma once
// ShaderSubProgram: one compiled variant of one shader stage, for one keyword combination. The
// shader side creates it with the variant's code, registers the variant's parameters in
// m_Parameters, and makes its GPU program on first use (EnsureGpuProgram); the device reads
// m_GpuProgram and m_Parameters when a pass binds it (SetShadersMainThread) and frees it
// through DestroySubProgram (slot 64), which also destroys its GPU program.
//
// Threads: variants are chosen on the main thread and on render jobs, so EnsureGpuProgram may
// run on several threads for one sub-program. The device call that makes the program is not
// locked (two threads may each make one; the later one destroys its own), but the code is read
// and the results are stored under the sub-program's creation lock, and m_GpuProgram is
// published last: whoever sees it set sees the layout, channel mask and input slots that go
// with it. Everything else is set up on the main thread before the sub-program is shared.
// Memory: allocated under label Shader whichever way it is created or deleted.
// Failure: a program the device cannot make leaves m_GpuProgram null; the caller decides.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

enum : int
{
    kShaderInputSlotCount = 32,
    kShaderInputSlotUnused = 0xFF,
};

class ShaderSubProgram
{
public:
    // An empty variant: no code, program type 0, no property id list.
    ShaderSubProgram();
    // The variant's name (the GPU program's debug name), program type, code, the pass's property
    // id list (shared: it receives the ids the device reports) and keyword set.
    ShaderSubProgram(const char* name, int gpuProgramType, const uint8_t* code, size_t codeSize,
                     dynamic_array<int32_t>* passPropertyIDs, const ShaderKeywordSet& keywords);
    // Destroys the GPU program through the device (the main-thread device, which hands it to
    // the real device's thread; the real device itself on that thread).
    ~ShaderSubProgram();
    ShaderSubProgram(const ShaderSubProgram&) = delete;
    ShaderSubProgram& operator=(const ShaderSubProgram&) = delete;

    static void* operator new(size_t size);
    static void operator delete(void* block);

    // Makes the GPU program through the main-thread device when there is none yet.
    void EnsureGpuProgram();

    GpuProgram* GetGpuProgram() const { return m_GpuProgram.load(std::memory_order_acquire); }
    const ShaderKeywordSet& GetKeywords() const { return m_Keywords; }
    int GetGpuProgramType() const { return m_GpuProgramType; }
    const dynamic_array<uint8_t>& GetCode() const { return m_Code; }
    const core::string& GetName() const { return m_Name; }

    GpuProgramParamLayout m_Parameters;
    int32_t m_ChannelMask; // the vertex channels the program reads
    // Null until created; the device's, destroyed through DestroyGpuProgram.
    std::atomic<GpuProgram*> m_GpuProgram;
    uint8_t m_InputSlots[kShaderInputSlotCount]; // vertex input slot per channel, 0xFF unused
    ShaderKeywordSet m_Keywords;
    int32_t m_GpuProgramType;
    dynamic_array<uint8_t> m_Code;             // freed once the GPU program exists
    core::string m_Name;                       // freed once the GPU program exists
    dynamic_array<int32_t>* m_PassPropertyIDs; // the pass's sorted list; not owned

private:
    ReadWriteSpinLock m_CreationLock;
};

// Hands the sub-program to the main-thread device's DestroySubProgram, or deletes it at once
// when there is no device. Null is ignored.
void DestroyShaderSubProgram(ShaderSubProgram* subProgram);
