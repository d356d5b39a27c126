#pragma once
// Display lists: a recorded run of device commands (the client's BeginRecording / EndRecording)
// that is executed again and again, with the shader parameter values it holds fetched anew from
// a property sheet at every call. A patch names where in the recorded bytes a run of values sits
// and where it comes from: a builtin parameter, a byte offset in a sheet's values, or a property
// looked up by name.
//
// Threads: lists are created and called on the main thread. A threaded call writes the current
// values after the list's pointer in the stream (command 10124) and the render thread stores
// them into the recorded bytes before it executes them; the main thread never touches the
// recorded bytes after creation, so consecutive calls are serialised by the stream. Without a
// render thread the calling thread patches and executes the list itself, and one list must not
// be called from two threads at once.
//
// Ownership: the creator holds the first reference. Every threaded call holds one more until the
// render thread has executed the list. Objects whose reference the execution of a recorded
// command drops (a list called while another is recorded, a shared property sheet) are held by
// the recorded list for its lifetime, and every execution first adds the reference it will drop,
// so a list can run any number of times. The last Release destroys the list (GfxDevice label).
// A list must not outlive the client that recorded it.
//
// Failure: a property the sheet does not hold yields zeros (the identity for matrices, an
// all-zero binding for textures, 0 for buffers); nothing is logged.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ThreadSharedObject.h"

#include <cstddef>
#include <cstdint>

class GfxDeviceClient;
class ShaderPropertySheet;
class ThreadedStreamBuffer;
struct BuiltinShaderParams;

class GfxDisplayList : public ThreadSharedObject
{
public:
    explicit GfxDisplayList(MemoryLabel label) : ThreadSharedObject(label) {}

    // Executes the list once with the sheet's current values; a null sheet holds no property.
    virtual void Call(const ShaderPropertySheet* properties) = 0;

protected:
    ~GfxDisplayList() override {}
};

// What the end of a recording hands to a new list; everything is copied.
struct DisplayListContents
{
    const void* bytes = nullptr;
    size_t size = 0;
    const GpuProgramPatchLists* patches = nullptr;
    bool shadersSet = false;
    const bool* stageActive = nullptr; // kGfxShaderStageCount flags
    int32_t stencilRef = 0;
    // Commands in the bytes, nested lists included, after which the render thread signals
    // completion; a threaded client waits for each once the list has been executed.
    uint32_t waitCommands = 0;
};

class ThreadedDisplayList : public GfxDisplayList
{
public:
    // One reference, the creator's.
    static ThreadedDisplayList* Create(GfxDeviceClient& client, const DisplayListContents& contents);

    void Call(const ShaderPropertySheet* properties) override;

    // Appends the current values of all patches to a stream, in the layout ReadPatchValues reads.
    void WritePatchValues(ThreadedStreamBuffer& stream, const ShaderPropertySheet* properties) const;
    // Writes the current values of all patches into the recorded bytes.
    void PatchValuesInPlace(const ShaderPropertySheet* properties);
    // Reads what WritePatchValues wrote and stores it into the recorded bytes (the render thread).
    void ReadPatchValues(ThreadedStreamBuffer& stream);

    struct FetchResult
    {
        uint32_t copied; // elements copied to the destination
        uint32_t count;  // elements the patch's run holds
    };
    // Resolves one float, vector or matrix patch (element size 4, 16 or 64); the caller fills
    // the elements past the copied ones.
    static FetchResult FetchPatchValues(const DisplayListPatch& patch, void* destination, uint32_t elementSize,
                                        const BuiltinShaderParams* builtins, const ShaderPropertySheet* properties);

    // Takes over one reference of an object whose reference each execution of the bytes drops.
    void HoldReference(ThreadSharedObject* object);
    // Adds the references one execution of the bytes drops; whoever executes them calls it.
    void AddExecutionReferences();

    const uint8_t* GetData() const { return m_Bytes.data(); }
    size_t GetSize() const { return m_Bytes.size(); }
    const dynamic_array<DisplayListPatch>& GetPatches(int kind) const { return m_Patches[kind]; }
    uint64_t GetValueTotal(int kind) const { return m_ValueTotals[kind]; }
    bool AreShadersSet() const { return m_ShadersSet; }
    bool IsStageActive(int stage) const { return m_StageActive[stage]; }
    int32_t GetStencilRef() const { return m_StencilRef; }
    uint32_t GetWaitCommands() const { return m_WaitCommands; }

private:
    explicit ThreadedDisplayList(GfxDeviceClient& client);
    ~ThreadedDisplayList() override;

    // The values of one patch as they go into the recorded bytes, element count x size bytes.
    void ResolvePatch(int kind, const DisplayListPatch& patch, uint8_t* destination,
                      const BuiltinShaderParams* builtins, const ShaderPropertySheet* properties) const;
    const BuiltinShaderParams* MainThreadBuiltins() const;

    GfxDeviceClient* m_Client;
    dynamic_array<uint8_t, 16> m_Bytes;
    dynamic_array<DisplayListPatch> m_Patches[kPatchKindCount];
    uint64_t m_ValueTotals[kPatchKindCount];
    bool m_ShadersSet;
    bool m_StageActive[kGfxShaderStageCount];
    int32_t m_StencilRef;
    uint32_t m_WaitCommands;
    dynamic_array<ThreadSharedObject*> m_HeldReferences;
};
