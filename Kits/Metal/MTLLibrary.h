#pragma once
// MTLLibrary: the functions compiled from one source at run time (MTLDevice::NewLibraryWithSource),
// and MTLCompileOptions, found by name through the framework bundle. There is no Metal shading
// language here: a source is Vulkan-flavoured GLSL, compiled by shaderc to SPIR-V for Vulkan 1.3.
// Any thread may compile; a library and its functions are immutable.
//
// The source form:
// - No "#version" line: the kit puts "#version 450" first (nothing may come before it).
// - The source holds one or more functions. Each starts at a line
//       #pragma virel_function <stage> <name>
//   with stage "vertex", "fragment" or "kernel", and runs to the next such line or the end. The
//   text before the first such line (definitions, shared declarations) is put in front of every
//   function's text. Each function's text has its own "void main()", compiled as its stage's
//   entry point. Compute kernels are named "computeMain".
// - Fixed numbers, all in descriptor set 0. For the vertex and kernel stages, Metal's buffer index
//   i (0-30) is binding i, texture index i (0-30) binding 32 + i, sampler index i (0-15) binding
//   64 + i. The fragment stage adds 100: buffers 100-130, textures 132-162, samplers 164-179;
//   binding 180 + c (a sampler2D, read with texelFetch at gl_FragCoord) is colour attachment c
//   of the pass as drawn so far (see MTLRenderCommandEncoder).
//   Vertex attribute a is input location a; colour output c is output location c; the vertex
//   descriptor's buffer index i is Vulkan vertex-input binding i.
// - Fast math (MTLCompileOptions) has no effect.
//
// Errors and warnings come back as an error object with shaderc's text as its failure reason;
// a library that compiled with warnings comes with one too. Line numbers in the text are the
// source's own.

#include "Kits/Metal/MTLFunction.h"
#include "Kits/Metal/MTLObject.h"

#include <string>
#include <vector>

class MTLDevice;

class MTLCompileOptions : public MTLObject
{
public:
    void SetFastMathEnabled(bool enabled) { m_FastMath = enabled; }
    bool IsFastMathEnabled() const { return m_FastMath; }

private:
    bool m_FastMath = true;
};

enum MTLLibraryError : int64_t
{
    MTLLibraryErrorCompileFailure = 3,
    MTLLibraryErrorCompileWarning = 4,
};

// The error object of a compile, the fields of NSError the engine reads.
class MTLCompileError : public MTLObject
{
public:
    MTLCompileError(MTLLibraryError errorCode, const char* description, std::string failureReason)
        : code(errorCode), localizedDescription(description), localizedFailureReason(std::move(failureReason))
    {
    }
    const char* GetDomain() const { return "MTLLibraryErrorDomain"; }

    MTLLibraryError code;
    std::string localizedDescription;
    std::string localizedFailureReason;
};

class MTLLibrary : public MTLObject
{
public:
    // Compiles every function of the source. On failure: null, with an error. With warnings: the
    // library and an error. The error (when not null) is owned by the caller.
    static MTLLibrary* Compile(MTLDevice* device, const char* source, size_t length, const MTLCompileOptions* options,
                               MTLCompileError** error);

    // The function of the name, owned by the caller; null when the source has none of that name.
    MTLFunction* NewFunctionWithName(const char* name) const;
    std::vector<std::string> GetFunctionNames() const;
    MTLDevice* GetDevice() const { return m_Device; }

private:
    explicit MTLLibrary(MTLDevice* device);
    ~MTLLibrary() override;

    MTLDevice* m_Device;
    std::vector<MTLStrong<MTLFunction>> m_Functions;
};
