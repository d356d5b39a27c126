#pragma once
// GpuProgramMetal: a Metal shader program (one stage) kept as its source and entry-point name
// and compiled on demand into functions, one per attachment remapping that render pipelines ask
// for. Inside a native render pass's subpass a fragment program's colour outputs and input
// attachment reads go to that subpass's attachments: the source is then compiled again with two
// tables defined in front of it, XLT_REMAP_I and XLT_REMAP_O, that the translated code indexes.
// The unremapped function is compiled at creation, so a missing entry point marks the program
// unsupported at once; each key is compiled once and its function kept for the program's life,
// while a failed compile is not kept and is tried again at the next request.
//
// A program blob (the code of a Metal program entry) is little-endian: a u32 source offset, the
// NUL-terminated entry-point name from byte 4, and the source text from the source offset to
// the end. A blob whose name is not terminated before the source offset, or whose offset
// leaves no room for a name, gives a program without source (logged and unsupported).
//
// The source is in the Metal kit's source form (Kits/Metal/MTLLibrary.h). Compile errors and
// warnings go to the console with the source, line by line.
//
// Threads: made, compiled and applied on the thread that owns the device; there is no lock.

#include "Kits/Metal/MTLObject.h"
#include "Runtime/Core/Containers/ProbingHashMap.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GpuProgram.h"

#include <cstddef>
#include <cstdint>

class GfxDeviceMetal;
class MTLFunction;
class MTLLibrary;

// The remap key of no remapping: both tables 0..7, the first compile of every program.
const uint64_t kMetalNoRemap = 0x0123456701234567ull;

// Where a blob's parts are; pointers into the blob.
struct MetalProgramBlob
{
    const char* entryPoint; // NUL-terminated inside the blob
    const char* source;
    size_t sourceLength;
};
// False when the blob is too short, its source offset is below 5 or past its end, or the name
// has no NUL before the source offset.
bool ParseMetalProgramBlob(const uint8_t* blob, size_t size, MetalProgramBlob* parts);

// A compute program blob: the kernel's source, then its threadgroup size as three little-endian
// 32-bit words. False when the blob is shorter than those words.
struct MetalComputeBlob
{
    const char* source;
    size_t sourceLength;
    uint32_t threadgroupSize[3];
};
bool ParseMetalComputeBlob(const uint8_t* blob, size_t size, MetalComputeBlob* parts);

// The two "#define XLT_REMAP_..." lines of a key: sixteen four-bit fields, the input table from
// the low word, the output table from the high word, each from its least significant bits up.
core::string FormatMetalRemapDefinitions(uint64_t key);

// Compiles the source on the device's Metal device (the remap definitions in front for any
// other key than kMetalNoRemap). Errors and warnings are printed with the compiled text.
MTLLibrary* CompileMetalLibrary(const char* source, size_t length, bool fastMath, uint64_t key);
// The library's function of the name, owned by the caller; null, with a console message, when
// it has none.
MTLFunction* GetMetalEntryPoint(MTLLibrary* library, const char* entryPoint);

class GpuProgramMetal : public GpuProgram
{
public:
    GpuProgramMetal();
    ~GpuProgramMetal() override;

    // The device's create-GPU-program operation for the Metal program types; output's binding
    // words are copied into the program.
    static GpuProgramMetal* CreateFromBlob(int programType, const core::string& blob,
                                           const GpuProgramCreationOutput& output);
    // Programs of shader assets: stage 1 for program type 23, else 2.
    void CreateFromQuillformSource(int programType, const char* entryPoint, const char* source, size_t length);
    // The device's own programs: stage 1 vertex, anything else fragment; whether the unremapped
    // function was made.
    bool CreateFromMetalSource(int stage, const char* source, size_t length, const char* entryPoint);

    // The function of the remap key (borrowed; the program keeps it), or null.
    MTLFunction* GetFunction(uint64_t key);
    size_t GetCompiledFunctionCount() const { return m_Functions.Size(); }

    // Writes the program's values of a parameter stream (GpuProgramParamLayout::WriteValues)
    // into the constant block: each constant buffer at constantBlock + bufferOffsets[its
    // binding index] (31 offsets of this stage); a null block writes nothing. Binds the
    // stream's textures and compute buffers for the program's stage. Answers the position past
    // the stream.
    const uint8_t* ApplyParameters(GfxDeviceMetal& device, const GpuProgramParamLayout& layout, const uint8_t* stream,
                                   uint8_t* constantBlock, const uint32_t* bufferOffsets);

    uint32_t GetStage() const { return m_Stage; }
    const core::string& GetSource() const { return m_Source; }
    const core::string& GetEntryPoint() const { return m_EntryPoint; }
    void SetLabel(const char* label) { m_Label = label != nullptr ? label : ""; }
    const char* GetLabel() const { return m_Label.c_str(); }
    const int32_t* GetBackendWords() const { return m_BackendWords; }

private:
    void SetStage(uint32_t stage);

    core::string m_Label;
    core::string m_Source;
    core::string m_EntryPoint;
    ProbingHashMap<uint64_t, MTLFunction*> m_Functions;
    uint32_t m_Stage = 0;
    bool m_ReportedOutOfBlock = false;
};
