#pragma once
// The Metal programs of a shader variant, derived from its OpenGL ES program (GLSL ES 1.00 or
// 3.00, both stages in one text under "#ifdef VERTEX" / "#ifdef FRAGMENT") by one mechanical
// translation into the Metal kit's source form (Kits/Metal/MTLLibrary.h):
// - each stage is preprocessed on its own (VERTEX or FRAGMENT defined, and VIREL_METAL for
//   what a program does differently on this device; object-like macros,
//   #ifdef, #ifndef, #if with defined(), !, &&, ||, comparisons, #elif, #else) and becomes one
//   function, "vertexMain" or "fragmentMain";
// - a stage's plain uniforms become the members of one read-only buffer at buffer index 0, each
//   at an explicit offset: scalars and int vectors of 1, 2 and 4 components at their size's
//   alignment, three-component vectors and matrices at 16; arrays of one-column values are
//   packed by 4 bytes, arrays of vectors and matrices by 16 and 64 (the strides in which
//   GpuProgramMetal::ApplyParameters writes them). The records the entry stores give the same
//   offsets; arrays of two-column vectors, smaller matrices and booleans are refused, as no
//   layout both sides agree on holds them;
// - each sampler uniform becomes a texture at texture index i and a sampler at sampler index i
//   (in declaration order), and its uses the combined form "sampler2D(tex, tex_sampler)";
// - vertex inputs are named by channel (_glesVertex, _glesNormal, _glesColor,
//   _glesMultiTexCoord0-3, _glesTANGENT) and read at the channel's attribute location;
// - varyings take locations in the vertex stage's declaration order, the fragment stage's
//   inputs the location of the vertex output of their name;
// - colour outputs (declared outputs, gl_FragColor, gl_FragData[n]) go to colour locations in
//   order, or n; colour n (below 8) is declared at XLT_REMAP_O[n], the output remap table the
//   device defines in front of a remapped compile (0 to 7 when it is not defined);
// - texture2D, textureCube and their Lod and Proj forms become texture, textureLod and
//   textureProj; precision statements and qualifiers are dropped (this compiler has none).
// Plain values, any thread. A construct outside this set fails with the reason.

#include <cstdint>
#include <string>
#include <vector>

// A constant-buffer member as the program entry records it.
struct MetalConstantRecord
{
    std::string name;
    uint32_t baseType = 0; // 0 float, 1 int
    uint32_t rows = 1;
    uint32_t columns = 1;
    bool matrix = false;
    uint32_t arraySize = 0; // 0: not an array
    uint32_t offset = 0;
};

// A texture of a stage as the program entry records it (named apart from the Metal device's
// own texture record, which the same executables link).
struct MetalProgramTextureRecord
{
    std::string name;
    uint32_t index = 0;     // texture and sampler index
    uint32_t dimension = 2; // 2 2D, 3 3D, 4 cube, 5 2D array
};

// One stage of a translated program.
struct MetalStageProgram
{
    std::string entryPoint;
    std::string source; // the kit's source form
    std::vector<MetalConstantRecord> constants;
    uint32_t constantBufferSize = 0; // rounded up to 16; 0 when the stage has no constants
    std::vector<MetalProgramTextureRecord> textures;
    std::vector<uint32_t> channels; // vertex stage: the shader channels it reads
};

// The buffer index of each stage's constants ("VirelConstants"); the vertex streams go after it.
const uint32_t kMetalConstantBufferIndex = 0;
extern const char kMetalConstantBufferName[];

// False with the reason in error when the program uses a construct the translation lacks.
bool TranslateGLSLESToMetal(const std::string& code, MetalStageProgram& vertex, MetalStageProgram& fragment,
                            std::string& error);

// The Metal program blob of a stage: the source offset, the entry-point name and the source.
std::vector<uint8_t> MakeMetalProgramBlobBytes(const MetalStageProgram& stage);
