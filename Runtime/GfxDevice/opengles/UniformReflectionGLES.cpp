/*
 * Reads the active uniforms, blocks, samplers, images and atomic counters of a linked GL program
 * into a GpuProgramParamLayout, and later plays a packed value stream back onto the program.
 * ReflectProgramParameters records uniform blocks first, because uniforms refer to them by index,
 * then the uniforms, then storage blocks joined with the atomic counters held back for them.
 * ApplyProgramParameters makes the program current and walks the stream in the layout's order:
 * loose values, one section per constant buffer, textures, buffers and samplers. Stream and layout
 * have to agree, since entries are addressed by position in the layout's lists, not by name.
 */
#include "Runtime/GfxDevice/opengles/UniformReflectionGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/GLTranslationTables.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// Size of the stack buffers GL writes names into; GL cuts a longer name to 1023 characters and the
// terminator.
const int kNameLength = 1024;
// Has to be set in shaderCapabilityBits before the program interface queries are used for counters
// and storage blocks.
const uint32_t kComputeBit = 0x4000;
// Ends a value section. Read as a header it would be position 0xFFFF with a count of 0, so no real
// entry may use that pair.
const uint32_t kSectionEnd = 0x0000FFFFu;
// Ends the buffer pairs. It differs from kSectionEnd because a pair begins with a whole 32-bit
// position, not one packed with a count.
const uint32_t kBufferSectionEnd = 0xFFFFFFFFu;

// The value kinds of the records' extra word.
enum UniformKind
{
    kUniformFloat = 0,
    kUniformInt = 1,
    kUniformBool = 2,
    kUniformUInt = 5,
};

// Size and value kind of a uniform. A vector has one row and its lane count in columns, so a vec3
// is 1 x 3; GL names matrices columns first, so GL_FLOAT_MAT2x3 becomes 3 rows and 2 columns.
struct UniformShape
{
    int kind;
    int rows;
    int columns;
    bool matrix;
};

// Looks the type up in a table of numeric types. Samplers, images and atomic counters are not in
// it and give false with out untouched, which is how the reflection loop goes on to its other
// branches.
bool ShapeOf(GLenum type, UniformShape& out)
{
    struct Row
    {
        GLenum type;
        UniformShape shape;
    };
    static const Row kRows[] = {
        {GL_FLOAT, {kUniformFloat, 1, 1, false}},
        {GL_FLOAT_VEC2, {kUniformFloat, 1, 2, false}},
        {GL_FLOAT_VEC3, {kUniformFloat, 1, 3, false}},
        {GL_FLOAT_VEC4, {kUniformFloat, 1, 4, false}},
        {GL_INT, {kUniformInt, 1, 1, false}},
        {GL_INT_VEC2, {kUniformInt, 1, 2, false}},
        {GL_INT_VEC3, {kUniformInt, 1, 3, false}},
        {GL_INT_VEC4, {kUniformInt, 1, 4, false}},
        {GL_UNSIGNED_INT, {kUniformUInt, 1, 1, false}},
        {GL_UNSIGNED_INT_VEC2, {kUniformUInt, 1, 2, false}},
        {GL_UNSIGNED_INT_VEC3, {kUniformUInt, 1, 3, false}},
        {GL_UNSIGNED_INT_VEC4, {kUniformUInt, 1, 4, false}},
        {GL_BOOL, {kUniformBool, 1, 1, false}},
        {GL_BOOL_VEC2, {kUniformBool, 1, 2, false}},
        {GL_BOOL_VEC3, {kUniformBool, 1, 3, false}},
        {GL_BOOL_VEC4, {kUniformBool, 1, 4, false}},
        {GL_FLOAT_MAT2, {kUniformFloat, 2, 2, true}},
        {GL_FLOAT_MAT3, {kUniformFloat, 3, 3, true}},
        {GL_FLOAT_MAT4, {kUniformFloat, 4, 4, true}},
        {GL_FLOAT_MAT2x3, {kUniformFloat, 3, 2, true}},
        {GL_FLOAT_MAT2x4, {kUniformFloat, 4, 2, true}},
        {GL_FLOAT_MAT3x2, {kUniformFloat, 2, 3, true}},
        {GL_FLOAT_MAT3x4, {kUniformFloat, 4, 3, true}},
        {GL_FLOAT_MAT4x2, {kUniformFloat, 2, 4, true}},
        {GL_FLOAT_MAT4x3, {kUniformFloat, 3, 4, true}},
    };
    for (const Row& row : kRows)
        if (row.type == type)
        {
            out = row.shape;
            return true;
        }
    return false;
}

// The GL matrix type of columns x rows.
GLenum MatrixType(int rows, int columns)
{
    static const GLenum kTypes[3][3] = {
        {GL_FLOAT_MAT2, GL_FLOAT_MAT2x3, GL_FLOAT_MAT2x4},
        {GL_FLOAT_MAT3x2, GL_FLOAT_MAT3, GL_FLOAT_MAT3x4},
        {GL_FLOAT_MAT4x2, GL_FLOAT_MAT4x3, GL_FLOAT_MAT4},
    };
    // Both sizes have to be 2 to 4. For 3 rows and 4 columns this reads kTypes[2][1],
    // GL_FLOAT_MAT4x3.
    return kTypes[columns - 2][rows - 2];
}

// Sets isBuffer on every call, whatever the result, so the caller can mark buffer images apart
// from texture images.
bool IsImageType(GLenum type, bool& isBuffer)
{
    static const GLenum kImages[] = {
        GL_IMAGE_2D,
        GL_IMAGE_3D,
        GL_IMAGE_CUBE,
        GL_IMAGE_2D_ARRAY,
        GL_INT_IMAGE_2D,
        GL_INT_IMAGE_3D,
        GL_INT_IMAGE_CUBE,
        GL_INT_IMAGE_2D_ARRAY,
        GL_UNSIGNED_INT_IMAGE_2D,
        GL_UNSIGNED_INT_IMAGE_3D,
        GL_UNSIGNED_INT_IMAGE_CUBE,
        GL_UNSIGNED_INT_IMAGE_2D_ARRAY,
    };
    isBuffer = type == GL_IMAGE_BUFFER || type == GL_INT_IMAGE_BUFFER || type == GL_UNSIGNED_INT_IMAGE_BUFFER;
    if (isBuffer)
        return true;
    for (GLenum image : kImages)
        if (image == type)
            return true;
    return false;
}

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

bool IsDigit2To4(char c)
{
    return c >= '2' && c <= '4';
}

// An atomic counter kept aside during the uniform loop until the storage blocks are read, so that
// a block and its counter become one buffer parameter. The name is the property id of the uniform
// without its "_counter" ending, the binding is -1 when its counter buffer was not found, and the
// offset is in bytes within that buffer.
struct HeldCounter
{
    int32_t name;
    int32_t binding;
    int32_t offset;
};

// Adds a buffer parameter for each storage block, paired with the counter of the same name if
// there is one, then one for each counter left over. Matched counters are erased from the caller's
// vector. If an entry point is missing it returns before adding anything, leftover counters
// included.
void ReflectStorageBlocks(const GLEntryPoints& gl, GLuint program, GpuProgramParamLayout& layout,
                          std::vector<HeldCounter>& counters, dynamic_array<int32_t>* usedNames)
{
    GLint blockCount = 0;
    if (gl.glGetProgramInterfaceiv == nullptr || gl.glGetProgramResourceiv == nullptr ||
        gl.glGetProgramResourceName == nullptr)
        return;
    gl.glGetProgramInterfaceiv(program, GL_SHADER_STORAGE_BLOCK, GL_ACTIVE_RESOURCES, &blockCount);
    struct Block
    {
        std::string name;
        int32_t binding;
    };
    std::vector<Block> blocks;
    for (GLint i = 0; i < blockCount; ++i)
    {
        char name[kNameLength] = {};
        GLsizei length = 0;
        gl.glGetProgramResourceName(program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), kNameLength, &length,
                                    name);
        // The binding point comes from the program as linked; it is only read here, unlike uniform
        // blocks, whose binding is assigned.
        const GLenum property = GL_BUFFER_BINDING;
        GLint binding = 0;
        gl.glGetProgramResourceiv(program, GL_SHADER_STORAGE_BLOCK, static_cast<GLuint>(i), 1, &property, 1, nullptr,
                                  &binding);
        blocks.push_back({name, binding});
    }
    // In order of binding point.
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const Block& a, const Block& b) { return a.binding < b.binding; });
    for (const Block& block : blocks)
    {
        const int32_t id = FastPropertyName::FromName(block.name.c_str());
        int32_t counterBinding = -1;
        int32_t counterOffset = 0;
        for (size_t c = 0; c < counters.size(); ++c)
            if (counters[c].name == id)
            {
                counterBinding = counters[c].binding;
                counterOffset = counters[c].offset;
                // Erasing the match keeps it out of the loop below, which would otherwise add the
                // same buffer a second time. The break has to follow, as the erase shifts the
                // elements being walked.
                counters.erase(counters.begin() + static_cast<ptrdiff_t>(c));
                break;
            }
        layout.AddBufferParam(block.name.c_str(), block.binding, counterBinding, counterOffset, usedNames);
    }
    // Counters without a storage block of their name still need a parameter; -1 stands in for the
    // block binding.
    for (const HeldCounter& counter : counters)
        layout.AddBufferParam(FastPropertyName::GetName(counter.name), -1, counter.binding, counter.offset, usedNames);
}
} // namespace

// Needs a valid gGLApi and a linked program that is already current, because the sampler units are
// set with glUniform1i, which writes to the current program.
void ReflectProgramParameters(uint32_t program, GpuProgramParamLayout& layout, dynamic_array<int32_t>* usedNames)
{
    GLApi& api = *gGLApi;
    const GLEntryPoints& gl = api.gl;
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Guards the queries for atomic counters and storage blocks. Without it, counter uniforms are
    // skipped and no storage block is read.
    const bool compute = (caps.shaderCapabilityBits & kComputeBit) != 0 && gl.glGetProgramInterfaceiv != nullptr &&
                         gl.glGetProgramResourceiv != nullptr;

    // Blocks go in by GL index before any uniform is looked at, since a member's block index is
    // used below directly as an index into ConstantBuffers().
    if (caps.hasUniformBuffers)
    {
        GLint blocks = 0;
        gl.glGetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
        for (GLint i = 0; i < blocks; ++i)
        {
            char name[kNameLength] = {};
            GLsizei length = 0;
            gl.glGetActiveUniformBlockName(program, static_cast<GLuint>(i), kNameLength, &length, name);
            GLint size = 0;
            gl.glGetActiveUniformBlockiv(program, static_cast<GLuint>(i), GL_UNIFORM_BLOCK_DATA_SIZE, &size);
            layout.AddConstantBuffer(name, size, i, StartsWith(name, "VirelInstancing"), usedNames);
            // Block i is tied to binding point i, the same number that is handed to
            // AddConstantBuffer.
            gl.glUniformBlockBinding(program, static_cast<GLuint>(i), static_cast<GLuint>(i));
        }
    }

    // Binding points by atomic counter buffer index, so a counter's buffer index can be turned
    // into its binding in the uniform loop.
    std::vector<int32_t> atomicBindings;
    if (compute)
    {
        GLint buffers = 0;
        gl.glGetProgramInterfaceiv(program, GL_ATOMIC_COUNTER_BUFFER, GL_ACTIVE_RESOURCES, &buffers);
        for (GLint i = 0; i < buffers; ++i)
        {
            const GLenum property = GL_BUFFER_BINDING;
            GLint binding = 0;
            gl.glGetProgramResourceiv(program, GL_ATOMIC_COUNTER_BUFFER, static_cast<GLuint>(i), 1, &property, 1,
                                      nullptr, &binding);
            atomicBindings.push_back(binding);
        }
    }

    std::vector<HeldCounter> counters;
    GLint uniforms = 0;
    gl.glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
    // Next free texture unit; samplers get units in the order GL lists them, starting at 0.
    int textureUnit = 0;
    for (GLint i = 0; i < uniforms; ++i)
    {
        char buffer[kNameLength] = {};
        GLsizei length = 0;
        GLint arraySize = 0;
        GLenum type = 0;
        gl.glGetActiveUniform(program, static_cast<GLuint>(i), kNameLength, &length, &arraySize, &type, buffer);
        // Built-in uniforms have the reserved gl_ prefix and are not set by the application.
        if (StartsWith(buffer, "gl_"))
            continue;

        GLint location = gl.glGetUniformLocation(program, buffer);
        GLint blockIndex = -1;
        // Block members and atomic counters have no location. For them, location is reused for the
        // byte offset within their buffer, and blockIndex tells which buffer that is.
        if (location == -1 && caps.hasUniformBuffers)
        {
            const GLuint index = static_cast<GLuint>(i);
            gl.glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_OFFSET, &location);
            gl.glGetActiveUniformsiv(program, 1, &index, GL_UNIFORM_BLOCK_INDEX, &blockIndex);
            // A counter belongs to no uniform block, so its block index is negative and the atomic
            // counter buffer index takes its place. From here on blockIndex means one or the other
            // depending on the uniform's type.
            if (blockIndex < 0 && compute)
            {
                const GLenum property = GL_ATOMIC_COUNTER_BUFFER_INDEX;
                gl.glGetProgramResourceiv(program, GL_UNIFORM, index, 1, &property, 1, nullptr, &blockIndex);
            }
        }

        std::string name(buffer);
        uint8_t flags = kGpuParamMatrix;
        // A matrix declared as an array of vectors carries its size in the name: "qorvat_mtx" is
        // 10 characters, then rows, 'x' and columns. A vec4 array qorvat_mtx4x4Bones[0] of size 8
        // becomes a 4x4 matrix array Bones[0] of size 2. The digit checks keep MatrixType inside
        // its table.
        if (StartsWith(name.c_str(), "qorvat_mtx") && name.size() >= 13 && IsDigit2To4(name[10]) && name[11] == 'x' &&
            IsDigit2To4(name[12]))
        {
            const int rows = name[10] - '0';
            const int columns = name[12] - '0';
            type = MatrixType(rows, columns);
            arraySize /= columns;
            name.erase(0, 13);
            // A single matrix was an array only as vectors, so with size 1 the suffix is dropped
            // before the array test below. qorvat_mtx4x4World[0] of size 4 ends up as World, size
            // 1.
            if (arraySize == 1 && name.size() >= 3 && name.compare(name.size() - 3, 3, "[0]") == 0)
                name.erase(name.size() - 3);
            // The vector array flag makes ApplyLooseValue upload through glUniform4fv or
            // glUniform3fv; GL rejects the matrix calls on a uniform that is declared as vectors.
            flags = kGpuParamMatrix | kGpuParamVectorArray;
        }

        bool suffix = false;
        // Only arrays whose name ends in the suffix are taken, and its three characters are cut,
        // so colors[0] is recorded as colors. Other arrays are logged and left out.
        if (IsArrayUniformName(name.c_str(), name.size(), arraySize, &suffix))
        {
            if (!suffix)
            {
                ErrorStringMsg("GLSL: unsupported array parameter '%s'", name.c_str());
                continue;
            }
            name.erase(name.size() - 3);
        }
        else
        {
            // An array size of 0 marks a plain value in the layout. The 11-character qorvat_zcmp
            // prefix is removed so that the parameter is found under its own name.
            arraySize = 0;
            if (StartsWith(name.c_str(), "qorvat_zcmp"))
                name.erase(0, 11);
        }

        // -1 means a loose uniform or a block with no entry in the layout; the numeric branch
        // below tells the two apart by looking at blockIndex again.
        const int constantBuffer =
            blockIndex >= 0 && static_cast<size_t>(blockIndex) < layout.ConstantBuffers().size() ? blockIndex : -1;
        UniformShape shape;
        bool bufferImage = false;
        if (ShapeOf(type, shape))
        {
            if (blockIndex >= 0 && constantBuffer < 0)
                continue; // a member of a block that was not reflected
            if (shape.matrix)
                layout.AddMatrixParam(name.c_str(), location, arraySize, shape.kind, shape.rows, shape.columns,
                                      constantBuffer, usedNames, flags);
            else
                layout.AddVectorParam(name.c_str(), location, arraySize, shape.kind, shape.columns, constantBuffer,
                                      usedNames);
        }
        else if (type == GL_UNSIGNED_INT_ATOMIC_COUNTER)
        {
            // The name needs at least one character before "_counter", as the rest is what gets
            // matched with a storage block.
            if (!compute || name.size() < 9 || name.compare(name.size() - 8, 8, "_counter") != 0)
                continue;
            name.erase(name.size() - 8);
            const int32_t binding = blockIndex >= 0 && static_cast<size_t>(blockIndex) < atomicBindings.size()
                                        ? atomicBindings[static_cast<size_t>(blockIndex)]
                                        : -1;
            // Here location holds the counter's byte offset, not a uniform location.
            counters.push_back({FastPropertyName::FromName(name.c_str()), binding, location});
        }
        else if (api.GetTranslationTables().SamplerTypeDimension(type) >= 0)
        {
            const int dimension = api.GetTranslationTables().SamplerTypeDimension(type);
            // The unit is fixed once at reflection, so applying parameters later only has to bind
            // textures to units.
            gl.glUniform1i(location, textureUnit);
            // Samplers of dimension 7 are recorded as buffers, with the top bit set to mark a
            // texture unit: unit 2 is stored as 0x80000002. They use up a unit like the other
            // samplers.
            if (dimension == 7)
                layout.AddBufferParam(name.c_str(), static_cast<int>(static_cast<uint32_t>(textureUnit) | 0x80000000u),
                                      -1, 0, usedNames);
            else
                layout.AddTextureParam(name.c_str(), textureUnit, -1, dimension, usedNames);
            ++textureUnit;
        }
        else if (IsImageType(type, bufferImage))
        {
            GLint unit = 0;
            // Image units are read from the program instead of being handed out. A buffer image on
            // unit 1 is stored as 0x40000001, any other image as the bare unit.
            gl.glGetUniformiv(program, location, &unit);
            const uint32_t word = static_cast<uint32_t>(unit) | (bufferImage ? 0x40000000u : 0u);
            layout.AddIndexedParam(name.c_str(), static_cast<int>(word), 0, usedNames);
        }
    }

    if (compute)
        ReflectStorageBlocks(gl, program, layout, counters, usedNames);
    layout.Finalize();
}

namespace
{
// A conversion buffer on the stack for small uploads, from the temporary allocator above that.
class ScratchBuffer
{
public:
    // The storage is chosen once by size: 31 matrices of 64 bytes take 1984 bytes and stay on the
    // stack, while 32 take 2048 and go to the allocator. The memory is gone when the object leaves
    // scope, so it may only feed calls that copy their input, as the glUniform calls do.
    explicit ScratchBuffer(size_t bytes)
        : m_Heap(bytes > sizeof(m_Stack) ? VIREL_MALLOC(kMemTempAlloc, bytes) : nullptr)
    {
    }
    ~ScratchBuffer() { VIREL_FREE(kMemTempAlloc, m_Heap); }
    ScratchBuffer(const ScratchBuffer&) = delete;
    ScratchBuffer& operator=(const ScratchBuffer&) = delete;
    void* Get() { return m_Heap != nullptr ? m_Heap : m_Stack; }

private:
    alignas(16) uint8_t m_Stack[1999];
    void* m_Heap;
};

// Copies the word out because the stream is plain bytes with no promise of alignment, and moves
// the caller's pointer past it.
uint32_t ReadWord(const uint8_t*& at)
{
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    at += sizeof(value);
    return value;
}

// Expects tightly packed floats, count times columns of them. Floats go straight to GL; the other
// kinds are converted first, because GL wants integer calls for integer uniforms. Bools take the
// signed path, which GL accepts for them. Four columns are the default case.
void SendVector(const GLEntryPoints& gl, const GpuProgramValueParam& param, GLint location, GLsizei count,
                const float* values)
{
    const int columns = param.columns;
    if (param.extra == kUniformFloat)
    {
        switch (columns)
        {
        case 1:
            gl.glUniform1fv(location, count, values);
            break;
        case 2:
            gl.glUniform2fv(location, count, values);
            break;
        case 3:
            gl.glUniform3fv(location, count, values);
            break;
        default:
            gl.glUniform4fv(location, count, values);
            break;
        }
        return;
    }
    const size_t total = size_t(count) * static_cast<size_t>(columns);
    ScratchBuffer scratch(total * sizeof(int32_t));
    if (param.extra == kUniformUInt)
    {
        GLuint* converted = static_cast<GLuint*>(scratch.Get());
        for (size_t i = 0; i < total; ++i)
            converted[i] = static_cast<GLuint>(values[i]);
        switch (columns)
        {
        case 1:
            gl.glUniform1uiv(location, count, converted);
            break;
        case 2:
            gl.glUniform2uiv(location, count, converted);
            break;
        case 3:
            gl.glUniform3uiv(location, count, converted);
            break;
        default:
            gl.glUniform4uiv(location, count, converted);
            break;
        }
        return;
    }
    // The cast drops the fraction, so 2.9 is sent as 2.
    GLint* converted = static_cast<GLint*>(scratch.Get());
    for (size_t i = 0; i < total; ++i)
        converted[i] = static_cast<GLint>(values[i]);
    switch (columns)
    {
    case 1:
        gl.glUniform1iv(location, count, converted);
        break;
    case 2:
        gl.glUniform2iv(location, count, converted);
        break;
    case 3:
        gl.glUniform3iv(location, count, converted);
        break;
    default:
        gl.glUniform4iv(location, count, converted);
        break;
    }
}

// The upper-left 3x3 of each 4x4, as three columns of three floats.
void ReduceTo3x3(const float* matrices, uint32_t count, float* out)
{
    // Matrix 1, column 2 is read from floats 24 to 26 and written to floats 15 to 17.
    for (uint32_t m = 0; m < count; ++m)
        for (int column = 0; column < 3; ++column)
            std::memcpy(out + m * 9 + column * 3, matrices + m * 16 + column * 4, 3 * sizeof(float));
}

// Uploads a value to a uniform outside any block. Matrices are sent every time; vectors and
// scalars are first compared with shadow, which may be null when the cache has no slot for the
// parameter. The program has to be current.
void ApplyLooseValue(const GLEntryPoints& gl, const GpuProgramValueParam& param, float* shadow, uint32_t count,
                     const uint8_t* data)
{
    const GLint location = param.index;
    const GLsizei elements = static_cast<GLsizei>(count);
    if (param.IsMatrix())
    {
        const float* matrices = reinterpret_cast<const float*>(data);
        // The stream may sit at any address, so the matrices are copied into aligned memory before
        // they are read as floats.
        ScratchBuffer aligned(count * 64);
        std::memcpy(aligned.Get(), data, count * 64);
        matrices = static_cast<const float*>(aligned.Get());
        const bool asVectors = (param.flags & kGpuParamVectorArray) != 0;
        if (param.rows == 4 && param.columns == 4)
        {
            // One matrix counts as four vectors here, since the count of glUniform4fv is in vec4
            // elements.
            if (asVectors)
                gl.glUniform4fv(location, 4 * elements, matrices);
            else
                gl.glUniformMatrix4fv(location, elements, GL_FALSE, matrices);
        }
        else if (param.rows == 3 && param.columns == 3)
        {
            ScratchBuffer reduced(count * 36);
            float* out = static_cast<float*>(reduced.Get());
            ReduceTo3x3(matrices, count, out);
            if (asVectors)
                gl.glUniform3fv(location, 3 * elements, out);
            else
                gl.glUniformMatrix3fv(location, elements, GL_FALSE, out);
        }
        return;
    }

    // Scalars come 4 bytes each, vectors 16; GL takes the columns packed.
    const uint32_t columns = param.columns;
    // With two vec3 elements, the second is read from byte 16 and written at float 3, leaving out
    // the unused fourth lane.
    const uint32_t stride = columns == 1 ? 1 : 4;
    const size_t total = size_t(count) * columns;
    ScratchBuffer packed(total * sizeof(float));
    float* values = static_cast<float*>(packed.Get());
    for (uint32_t e = 0; e < count; ++e)
        std::memcpy(values + e * columns, data + size_t(e) * stride * sizeof(float), columns * sizeof(float));
    // The comparison is for small values that fit the parameter's recorded elements, so the copy
    // stays inside its part of the cache; 16 vec4 elements are exactly 64 floats and still
    // qualify. It compares bytes, so 0.0 and -0.0 count as a change.
    const size_t shadowed = std::min<size_t>(total, size_t(param.ElementCount()) * columns);
    if (total <= 64 && shadow != nullptr && shadowed == total)
    {
        if (std::memcmp(shadow, values, total * sizeof(float)) == 0)
            return;
        std::memcpy(shadow, values, total * sizeof(float));
    }
    SendVector(gl, param, location, elements, values);
}

// Writes a value into the constant buffer's bytes, where param.index is a byte offset instead of a
// uniform location. A negative buffer drops the value, while the caller still steps over its data.
void ApplyBufferValue(ConstantBufferSetGLES& buffers, int buffer, const GpuProgramValueParam& param, uint32_t count,
                      const uint8_t* data)
{
    if (buffer < 0)
        return;
    const uint32_t offset = static_cast<uint32_t>(param.index);
    if (param.IsMatrix())
    {
        // A 4x4 matrix has the same layout in the stream and in the buffer, so the whole array
        // goes in one copy.
        if (param.rows == 4 && param.columns == 4)
            buffers.UpdateBytes(buffer, offset, data, count * 64);
        else if (param.rows == 3 && param.columns == 3)
        {
            // Each column of a 3x3 member starts 16 bytes after the previous one.
            for (uint32_t m = 0; m < count; ++m)
                for (uint32_t column = 0; column < 3; ++column)
                    buffers.UpdateBytes(buffer, offset + m * 48 + column * 16, data + m * 64 + column * 16, 12);
        }
        return;
    }
    // A lone scalar is converted to its declared kind and takes 4 bytes, not a whole slot, so
    // members packed right after it are left alone.
    if (param.columns == 1 && count < 2)
    {
        float value;
        std::memcpy(&value, data, sizeof(value));
        if (param.extra == kUniformFloat)
            buffers.UpdateBytes(buffer, offset, &value, 4);
        else
        {
            const int32_t converted = static_cast<int32_t>(value);
            buffers.UpdateBytes(buffer, offset, &converted, 4);
        }
        return;
    }
    // One 16-byte slot per element; only the element's own lanes are written, so a member that
    // shares the slot after a two- or three-lane vector keeps its value.
    const uint32_t stride = param.columns == 1 ? 4 : 16;
    // Three scalars at stream bytes 0, 4 and 8 land at offset, offset + 16 and offset + 32.
    for (uint32_t e = 0; e < count; ++e)
        buffers.UpdateBytes(buffer, offset + e * 16, data + size_t(e) * stride, param.columns * 4u);
}

// Reads entries up to kSectionEnd and returns the position after it, or null when the stream
// cannot be followed any further. With buffers null the values go to loose uniforms, otherwise
// into the given buffer.
const uint8_t* ApplyValueSection(const uint8_t* at, const GpuProgramValueList& list, GlslGpuProgramGLES* program,
                                 size_t cacheBase, ConstantBufferSetGLES* buffers, int buffer)
{
    const GLEntryPoints& gl = gGLApi->gl;
    UniformValueCache& cache = program->GetValueCache();
    for (;;)
    {
        const uint32_t header = ReadWord(at);
        if (header == kSectionEnd)
            return at;
        // The low half is the position in the list and the high half the element count: 0x00020003
        // is two elements for parameter 3.
        const uint32_t position = header & 0xFFFFu;
        const uint32_t count = header >> 16;
        if (position >= list.values.size())
        {
            // The size of an entry depends on its parameter, so after an unknown position there is
            // no way to find the next header.
            ErrorString("GLSL parameter values name a parameter the program does not have; the rest is skipped.");
            return nullptr;
        }
        const GpuProgramValueParam& param = list.values[position];
        // Stream sizes do not depend on the GL type: 64 bytes for a matrix of any shape, 4 for a
        // scalar, 16 for any other vector. Two vec3 elements therefore take 32 bytes.
        const uint32_t elementBytes = param.IsMatrix() ? 64u : param.columns == 1 ? 4u : 16u;
        if (buffers != nullptr)
            ApplyBufferValue(*buffers, buffer, param, count, at);
        else
        {
            // Cache slots are numbered through the whole layout, so the position within this list
            // is moved up by the values of the lists before it.
            const size_t slot = cacheBase + position;
            float* shadow = slot < cache.offsets.size() ? cache.values.data() + cache.offsets[slot] : nullptr;
            ApplyLooseValue(gl, param, shadow, count, at);
        }
        // Steps over the data even if nothing was uploaded, which keeps the next header in place.
        at += size_t(count) * elementBytes;
    }
}
} // namespace

// Makes the program current and applies the stream. A null values pointer still binds the program
// and resets the binding points; a null device applies the values but steps over the textures and
// stops after the buffer pairs.
void ApplyProgramParameters(GlslGpuProgramGLES& program, const GpuProgramParamLayout& layout, const uint8_t* values,
                            ConstantBufferSetGLES& buffers, GfxDevice* device)
{
    const uint32_t name = program.GetGLProgram();
    if (name == 0 || name == kGLNoName || gGLApi == nullptr)
        return;
    // Has to come before any value, since the glUniform calls act on the current program.
    gGLApi->SetProgram(name, program.HasTessellation(), program.GetPatchVertexCount(), program.GetClipDistanceMask());
    buffers.ResetBindingPoints();
    if (values == nullptr)
        return;

    const uint8_t* at = ApplyValueSection(values, layout.GlobalValues(), &program, 0, nullptr, -1);
    size_t cacheBase = layout.GlobalValues().values.size();
    for (const GpuProgramConstantBuffer& constantBuffer : layout.ConstantBuffers())
    {
        if (at == nullptr)
            return;
        // The section is read even if this gives a negative index, because the sections after it
        // can only be found by walking through this one.
        const int index = buffers.SetBindingPoint(constantBuffer.name, constantBuffer.bindIndex,
                                                  static_cast<uint32_t>(constantBuffer.size));
        at = ApplyValueSection(at, constantBuffer.list, &program, cacheBase, &buffers, index);
        cacheBase += constantBuffer.list.values.size();
    }
    if (at == nullptr)
        return;
    if (device != nullptr)
        at = ApplyTextureSection(at, *device, kGLStageFragment);
    else
    {
        // Without a device the bindings are skipped by size, a count followed by that many
        // GfxTextureBinding records, to reach the buffer pairs.
        const uint32_t textures = ReadWord(at);
        at += size_t(textures) * sizeof(GfxTextureBinding);
    }
    // Buffer pairs: the position of the layout's buffer parameter and the compute buffer.
    ComputeGLES* compute = device != nullptr ? GetCurrentComputeGLES() : nullptr;
    for (uint32_t position = ReadWord(at); position != kBufferSectionEnd; position = ReadWord(at))
    {
        // The handle is read before the checks, so an unbound pair still uses up both of its words
        // and the loop stays in step.
        const ComputeBufferHandle handle(ReadWord(at));
        if (compute != nullptr && position < layout.Buffers().size())
            compute->BindProgramBuffer(layout.Buffers()[position], handle);
    }
    if (device != nullptr)
        ApplySamplerSection(at, *device, kGLStageFragment);
}
