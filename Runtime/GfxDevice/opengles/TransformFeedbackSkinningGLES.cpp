/*
 * Skins vertices on the GPU by drawing them as points through a generated vertex shader and
 * capturing its outputs into a destination buffer. A pose comes first: UploadSkinPose picks how
 * the bones reach the shader (uniform array, uniform block or texture) and keeps that choice in
 * the pose buffer as a TFMethod. SkinWithTransformFeedback then checks a request, finds or builds
 * the matching program and queues the request; one with the flush flag runs the whole queue.
 * Programs, queue and the shared fragment shader sit in one state object, which the registered
 * runtime callbacks create and destroy.
 */
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Strings/ChunkedStringBuilder.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/VertexDeclarationGLES.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace
{
// Copied by value into each queued request, so the GL names in it must stay alive until the queue
// has run or been cleared. The vertex shader's name is kept beside the program so that
// ReleaseSkinningPrograms can delete both.
struct SkinningProgramEntry
{
    uint32_t program;
    uint32_t vertexShader;
    int32_t bonesLocation; // the uniform's location, or the block's index
};

// Keeps what the draw needs after the caller's GPUSkinningInfo is gone. The buffers and the pose
// buffer are plain pointers the queue does not own: each must outlive the run, or its requests
// must be taken out with DropSkinningRequestsUsing.
struct SkinningRequest
{
    GfxVertexStream source;
    SkinningProgramEntry entry;
    BufferGLES* destination;
    TransformFeedbackSkinPoseBuffer* poseBuffer;
    BufferGLES* skinData;
    int32_t vertexCount;
    int32_t bonesPerVertex;
    uint32_t channelFlags;
};

// The key holds the capacity above bit 25, so it needs more than 32 bits once a capacity
// reaches 128 bones.
typedef core::map<uint64_t, SkinningProgramEntry, std::less<uint64_t>, kMemGfxDevice> SkinningProgramMap;
// Keyed by the program's GL name, so requests that share a program run next to each other. Across
// programs the order follows the names, not the order of queueing, so one request cannot count on
// another having run before it.
typedef core::multimap<uint32_t, SkinningRequest, std::less<uint32_t>, kMemGfxDevice> SkinningRequestQueue;

struct SkinningState
{
    SkinningProgramMap programs;
    SkinningRequestQueue requests;
    // Shared by the programs built here and compiled with the first of them; 0 means it has yet to
    // be compiled.
    uint32_t fragmentShader = 0;
};

SkinningState* s_Skinning = nullptr;

// Does nothing when the state exists already, so a second call keeps the cached programs and the
// queue.
void CreateSkinningState(void*)
{
    if (s_Skinning == nullptr)
        s_Skinning = VIREL_NEW(SkinningState, kMemGfxDevice)();
}

void DestroySkinningState(void*)
{
    // A device still alive would release its programs first; without one the GL objects went
    // with their context.
    if (s_Skinning != nullptr)
        VIREL_DELETE(s_Skinning, kMemGfxDevice);
    s_Skinning = nullptr;
}

// CheckRequest refuses any bit outside this set, so a stray flag reaches neither the program key
// nor the shader generator.
const uint32_t kSkinningChannels = kGPUSkinningPosition | kGPUSkinningNormal | kGPUSkinningTangent;
// Must stay an unsigned integer format, because the generated shader declares its bone indices as
// uint, uvec2 or uvec4.
const uint32_t kBoneIndexFormat = kGLVertexUInt32;

// A bone takes three vec4 uniforms, and ten vec4 are left out of the count. With 1024 components:
// 1024 / 4 = 256, less 10 is 246, divided by 3 gives 82. The sum is signed because a small
// component count makes it negative, which is then returned as 0 instead of wrapping to a huge
// limit.
uint32_t UniformBoneLimit(const GraphicsCaps& caps)
{
    const int64_t limit = (int64_t(caps.maxVertexUniformComponents) / 4 - 10) / 3;
    return limit > 0 ? static_cast<uint32_t>(limit) : 0;
}

// The comparison is strict: with a limit of 82 a capacity of 81 would pass and 82 would not.
// GetMaxSkinningBoneCapacity takes 1 off the limit for the same reason, so the two have to change
// together.
bool UniformsFit(uint32_t capacity, const GraphicsCaps& caps)
{
    return capacity < UniformBoneLimit(caps);
}

// A bone is three vec4 of 16 bytes, 48 in all. A 16384-byte block holds 341 bones, so the largest
// capacity in steps of 8 that fits is 336.
bool UniformBlockFits(uint32_t capacity, const GraphicsCaps& caps)
{
    return caps.hasUniformBuffers && caps.maxUniformBlockSize / 48 >= capacity;
}

// The bone texture has one row for each bone, so its height is what the device's texture size
// limits.
bool TextureFits(uint32_t capacity, const GraphicsCaps& caps)
{
    return caps.maxTextureSize >= capacity;
}

// Bytes of skin data for one vertex. One bone needs just a 4-byte index; two or four need a float
// weight and a 4-byte index each, so 2 * 8 = 16 and 4 * 8 = 32. CheckRequest turns other counts
// away before this is called.
uint32_t SkinStride(int bonesPerVertex)
{
    switch (bonesPerVertex)
    {
    case 1:
        return 4;
    case 2:
        return 16;
    case 4:
        return 32;
    default:
        return 1;
    }
}

// Position takes 12 bytes, a normal 12 and a tangent 16, so all three make 40. The position is
// counted without looking at its flag, since CheckRequest demands it. The captured output is
// packed the same way, so this is also the size of a destination vertex.
uint32_t SourceVertexSize(uint32_t channelFlags)
{
    return 12 + ((channelFlags & kGPUSkinningNormal) ? 12 : 0) + ((channelFlags & kGPUSkinningTangent) ? 16 : 0);
}

// Packs all that shapes the generated shader into one number: flags in the low bits, bones per
// vertex from bit 16, the kind from bit 19 and the capacity from bit 25. The parts are added, so
// each must stay below the start of the next. For capacity 16 and 4 bones the sum is 536870912 +
// 262144, plus the kind times 524288 and the flags.
uint64_t ProgramKey(uint32_t capacity, TFMethodKind kind, int bonesPerVertex, uint32_t channelFlags)
{
    return uint64_t(bonesPerVertex) * 65536u + channelFlags + uint64_t(capacity) * (uint64_t(1) << 25) +
           uint64_t(kind) * (uint64_t(1) << 19);
}

// Leaves the parenthesis after the number open; the declaration passed in has to begin with the
// closing one.
void AppendLocation(ChunkedStringBuilder& text, int location, const char* declaration)
{
    text.AppendText("layout(location=").AppendInt(location).AppendText(declaration);
}

// Adds one more weighted bone to the matrix in the shader. The generated test skips the matrix
// fetch when the weight is not above zero, so unused influences cost no lookup. The component
// names the index and the number names the weight, and both must mean the same influence: "y" goes
// with 1, "z" with 2, "w" with 3.
void AppendBlend(ChunkedStringBuilder& text, const char* component, int weight)
{
    text.AppendText("\tif(in_boneWeights[").AppendInt(weight).AppendText("] > 0.0)\n");
    text.AppendText("\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.")
        .AppendText(component)
        .AppendText(") * in_boneWeights[")
        .AppendInt(weight)
        .AppendText("] ;\n ");
}

bool CompileStage(GLApi& api, GLShaderStage stage, const core::string& source, uint32_t& shader)
{
    shader = api.CompileShader(stage, source.c_str());
    return shader != 0 && api.CheckShader(shader);
}

// Builds the program of a request that has none yet; false (after its message) when a shader
// or the program fails, whose objects are then deleted.
bool BuildSkinningProgram(GLApi& api, uint32_t capacity, TFMethodKind kind, int bonesPerVertex, uint32_t channelFlags,
                          SkinningProgramEntry& entry)
{
    const GLContextLevel level = api.GetContextLevel();
    // Both 0 and kGLNoName count as having no shader. Once compiled, the fragment shader serves
    // later programs too, and a failure on the vertex side leaves it in place for the next
    // attempt.
    if (s_Skinning->fragmentShader == 0 || s_Skinning->fragmentShader == kGLNoName)
    {
        uint32_t fragment = 0;
        if (!CompileStage(api, kGLStageFragment, GenerateSkinningFragmentShader(level), fragment))
        {
            PrintConsole("ERROR: Unable to compile Transform Feedback fragment shader!\n");
            s_Skinning->fragmentShader = 0;
            return false;
        }
        s_Skinning->fragmentShader = fragment;
    }

    uint32_t vertex = 0;
    if (!CompileStage(api, kGLStageVertex,
                      GenerateSkinningVertexShader(level, capacity, kind, bonesPerVertex, channelFlags), vertex))
    {
        PrintConsole("ERROR: Unable to compile Transform Feedback vertex shader!\n");
        return false;
    }

    uint32_t program = api.CreateProgramWithShaders(vertex, 0, 0, 0, s_Skinning->fragmentShader);
    // This order is the layout of a captured vertex: position at 0, then the normal, then the
    // tangent, with no gaps. It matches SourceVertexSize, which CheckRequest uses to size the
    // destination.
    const char* varyings[3];
    int varyingCount = 0;
    if (channelFlags & kGPUSkinningPosition)
        varyings[varyingCount++] = "out_pos";
    if (channelFlags & kGPUSkinningNormal)
        varyings[varyingCount++] = "out_normal";
    if (channelFlags & kGPUSkinningTangent)
        varyings[varyingCount++] = "out_tangent";
    // GL takes the captured varyings into account at link time, so this has to come before
    // LinkProgram; set afterwards, they would have no effect until another link.
    api.gl.glTransformFeedbackVaryings(program, varyingCount, varyings, GL_INTERLEAVED_ATTRIBS);
    api.LinkProgram(program);
    if (!api.CheckProgram(program))
    {
        PrintConsole("ERROR: Unable to link Transform Feedback shader!\n");
        api.DeleteShader(vertex);
        return false;
    }

    int32_t location = -1;
    // Each kind reads its bones from slot 0: the block is tied to uniform buffer binding 0 and the
    // sampler to texture unit 0. That is set once here, which is why the Bind methods of those two
    // kinds ignore the location they are given.
    switch (kind)
    {
    case kTFMethodUniformBuffer:
        location = static_cast<int32_t>(api.gl.glGetUniformBlockIndex(program, "MtxBlock"));
        api.gl.glUniformBlockBinding(program, static_cast<GLuint>(location), 0);
        break;
    case kTFMethodTexture:
        location = api.gl.glGetUniformLocation(program, "bones");
        // glUniform1i writes to the program in use, so this one must be made current first.
        api.UseProgram(program);
        api.gl.glUniform1i(location, 0);
        break;
    case kTFMethodUniform:
        location = api.gl.glGetUniformLocation(program, "bones");
        break;
    }
    entry.program = program;
    entry.vertexShader = vertex;
    entry.bonesLocation = location;
    return true;
}

// The request's checks; false after the message naming what is wrong.
bool CheckRequest(const GPUSkinningInfo& info)
{
    if (info.poseBuffer == nullptr)
    {
        ErrorString("SkinOnGPU: no pose buffer was given; nothing is skinned.");
        return false;
    }
    // A pose buffer gets its capacity and its method from UploadSkinPose, so a pose has to be
    // uploaded before the first request that uses it.
    if (info.poseBuffer->GetBoneCount() == 0 ||
        static_cast<const TransformFeedbackSkinPoseBuffer*>(info.poseBuffer)->GetMethod() == nullptr)
    {
        ErrorString("SkinOnGPU: the pose buffer holds no bones yet; nothing is skinned.");
        return false;
    }
    if (info.bonesPerVertex != 1 && info.bonesPerVertex != 2 && info.bonesPerVertex != 4)
    {
        ErrorStringMsg("SkinOnGPU: %d bones per vertex cannot be skinned (1, 2 or 4 can).", info.bonesPerVertex);
        return false;
    }
    if ((info.channelFlags & kGPUSkinningPosition) == 0 || (info.channelFlags & ~kSkinningChannels) != 0)
    {
        ErrorStringMsg("SkinOnGPU: channel flags 0x%x cannot be skinned (the position, with a normal and a tangent "
                       "or not, can).",
                       info.channelFlags);
        return false;
    }
    if (info.source.buffer == nullptr || info.skinData == nullptr || info.destination == nullptr)
    {
        ErrorStringMsg("SkinOnGPU: the %s is missing; nothing is skinned.",
                       info.source.buffer == nullptr ? "source vertex stream"
                       : info.skinData == nullptr    ? "skin data buffer"
                                                     : "destination buffer");
        return false;
    }
    // Zero vertices end the request without a message, as there is nothing to skin; a negative
    // count is reported. Past this point the count is at least 1, which the count - 1 below relies
    // on.
    if (info.vertexCount <= 0)
    {
        if (info.vertexCount < 0)
            ErrorStringMsg("SkinOnGPU: a vertex count of %d cannot be skinned.", info.vertexCount);
        return false;
    }
    const uint64_t count = static_cast<uint64_t>(info.vertexCount);
    const uint32_t vertexSize = SourceVertexSize(info.channelFlags);
    // A stride larger than the vertex is accepted, so the source may carry further data after the
    // skinned channels.
    if (info.source.stride < vertexSize)
    {
        ErrorStringMsg("SkinOnGPU: a source stride of %u bytes is smaller than the %u bytes of a source vertex.",
                       info.source.stride, vertexSize);
        return false;
    }
    struct Need
    {
        const char* what;
        const GfxBuffer* buffer;
        uint64_t bytes;
    };
    // Sizes are worked out in 64 bits so that a large count times a stride cannot wrap and pass
    // the check. The last source vertex needs its own bytes but not a full stride. For 100
    // vertices with position and normal, a stride of 48 and 4 bones: source 99 * 48 + 24 = 4776
    // bytes, skin data 100 * 32 = 3200, destination 100 * 24 = 2400.
    const Need needs[3] = {
        {"source vertices", info.source.buffer, (count - 1) * info.source.stride + vertexSize},
        {"skin data", info.skinData, count * SkinStride(info.bonesPerVertex)},
        {"destination", info.destination, count * vertexSize},
    };
    for (const Need& need : needs)
    {
        if (need.buffer->desc.size < need.bytes)
        {
            ErrorStringMsg("SkinOnGPU: %d vertices need %llu bytes of %s, but the buffer holds %llu.", info.vertexCount,
                           static_cast<unsigned long long>(need.bytes), need.what,
                           static_cast<unsigned long long>(need.buffer->desc.size));
            return false;
        }
    }
    return true;
}

// Gives 0 for a null buffer as well as for one without storage, so RunRequest can test both cases
// with one comparison.
uint32_t StorageName(const BufferGLES* buffer)
{
    const DataBufferGLES* storage = buffer != nullptr ? buffer->GetStorage() : nullptr;
    return storage != nullptr ? storage->GetGLName() : 0;
}

// Skins one request: output storage, program, bones, vertex layout, draw, then the usage marks. It
// expects RunQueuedRequests to have turned rasterizer discard on, and leaves the output bound for
// that function to unbind.
void RunRequest(GLApi& api, const SkinningRequest& request)
{
    BufferGLES& destination = *request.destination;
    destination.EnsureStorage(BufferGLES::kMainStorage, destination.desc.size, destination.GetUsage());
    DataBufferGLES* output = destination.GetStorage();
    const uint32_t sourceName = StorageName(static_cast<const BufferGLES*>(request.source.buffer));
    const uint32_t skinName = StorageName(request.skinData);
    // Tested before any GL binding changes, so a request dropped here does not disturb the ones
    // that follow it.
    if (output == nullptr || sourceName == 0 || skinName == 0)
    {
        ErrorString("SkinOnGPU: a buffer of the request has no GL storage; it is not skinned.");
        return;
    }
    // Only GPU-written buffers get their storage from EnsureStorage; any other has it made here.
    output->EnsureStorage(destination.desc.size);
    api.BindTransformFeedbackBuffer(0, output->GetGLName());
    // The program has to be current before Bind, because the uniform method writes its bones with
    // glUniform4fv into the program in use. The pose is fetched at this moment, not at queueing,
    // so the draw sees the bones as they stand when the queue runs.
    api.SetProgram(request.entry.program, false, 0, 0);
    TFMethod& method = *request.poseBuffer->GetMethod();
    method.Bind(request.entry.bonesLocation);

    const bool normal = (request.channelFlags & kGPUSkinningNormal) != 0;
    const bool tangent = (request.channelFlags & kGPUSkinningTangent) != 0;
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    // Stream 0 is the source vertex and stream 1 the skin data. Source channels sit at fixed
    // offsets: position at 0, normal at 12, and the tangent at 24, or at 12 when there is no
    // normal.
    layout.channels[kShaderChannelVertex] = {0, 0, kGLVertexFloat, 3};
    uint32_t mask = 1u << kShaderChannelVertex;
    if (normal)
    {
        layout.channels[kShaderChannelNormal] = {0, 12, kGLVertexFloat, 3};
        mask |= 1u << kShaderChannelNormal;
    }
    if (tangent)
    {
        layout.channels[kShaderChannelTangent] = {0, static_cast<uint8_t>(normal ? 24 : 12), kGLVertexFloat, 4};
        mask |= 1u << kShaderChannelTangent;
    }
    const uint8_t bones = static_cast<uint8_t>(request.bonesPerVertex);
    if (bones == 1)
        layout.channels[kShaderChannelTexCoord1] = {1, 0, kBoneIndexFormat, 1};
    else
    {
        // Weights come first in the skin data and the indices follow them, so the indices begin at
        // 4 * bones: byte 8 for two bones, byte 16 for four. A single bone has no weights and its
        // index sits at byte 0.
        layout.channels[kShaderChannelTexCoord1] = {1, static_cast<uint8_t>(4 * bones), kBoneIndexFormat, bones};
        layout.channels[kShaderChannelTexCoord2] = {1, 0, kGLVertexFloat, bones};
        mask |= 1u << kShaderChannelTexCoord2;
    }
    mask |= 1u << kShaderChannelTexCoord1;
    const GLVertexStreamSource streams[2] = {{sourceName, request.source.stride},
                                             {skinName, SkinStride(request.bonesPerVertex)}};
    SetupVertexAttributes(mask, layout, streams, 2, 0, 0, nullptr);
    api.DrawCapturedArrays(kPrimitivePoints, request.vertexCount);
    // Comes after the draw because the uniform buffer method marks its buffer as used here, and
    // the texture method takes its texture off the unit the draw reads.
    method.Unbind();
    output->MarkWritten();
    static_cast<const BufferGLES*>(request.source.buffer)->GetStorage()->MarkUsed();
    request.skinData->GetStorage()->MarkUsed();
}

// Runs and empties the queue. Rasterizer discard stays on for the whole loop, since just the
// captured vertices are wanted, and is turned off again so that later draws produce pixels. The
// buffer bindings are cleared once at the end, as each request binds its own output.
void RunQueuedRequests(GLApi& api)
{
    api.EnableCapability(kGLRasterizerDiscard);
    for (const SkinningRequestQueue::value_type& queued : s_Skinning->requests)
        RunRequest(api, queued.second);
    s_Skinning->requests.clear();
    api.DisableCapability(kGLRasterizerDiscard);
    if (GetGraphicsCaps().maxUniformBufferBindings > 0)
        api.BindUniformBuffer(0, 0);
    api.BindTransformFeedbackBuffer(0, 0);
}
} // namespace

// Methods.

UniformTFMethod::UniformTFMethod() : TFMethod(kTFMethodUniform), m_Floats(kMemGfxDevice) {}

// Resized on each update, even to a smaller pose, because Bind derives the number of vec4 it sends
// from the array's size. A capacity of 16 gives 192 floats and so 48 vec4, the length of the array
// the shader declares.
float* UniformTFMethod::BeginUpdate(uint32_t count)
{
    if (!m_Floats.resize_uninitialized(count, true))
        return nullptr;
    return m_Floats.data();
}

void UniformTFMethod::Bind(int32_t location)
{
    gGLApi->gl.glUniform4fv(location, static_cast<GLsizei>(m_Floats.size() / 4), m_Floats.data());
}

bool UniformTFMethod::CanResize(uint32_t capacity) const
{
    return UniformsFit(capacity, GetGraphicsCaps());
}

UniformBufferTFMethod::UniformBufferTFMethod() : TFMethod(kTFMethodUniformBuffer), m_Buffer(nullptr), m_Mapped(false) {}

// The buffer is unmapped before it goes back, so the pool does not receive one that is still
// mapped.
UniformBufferTFMethod::~UniformBufferTFMethod()
{
    if (m_Buffer == nullptr)
        return;
    if (m_Mapped)
        m_Buffer->Unmap();
    if (DataBufferPoolGLES::Exists())
        DataBufferPoolGLES::Get().Release(m_Buffer);
    else // the pool went first: nothing would take the buffer back
        VIREL_DELETE(m_Buffer, kMemGfxDevice);
}

// Trades the previous buffer for another from the pool instead of writing over bones that an
// earlier draw may still read. The mapping discards the old contents, so the caller has to fill
// the whole range; UploadSkinPose does so by zeroing the bones past the count. If mapping fails
// the buffer is kept with m_Mapped false, and the next update or the destructor releases it
// without unmapping.
float* UniformBufferTFMethod::BeginUpdate(uint32_t count)
{
    DataBufferPoolGLES& pool = DataBufferPoolGLES::Get();
    if (m_Buffer != nullptr)
    {
        if (m_Mapped)
            m_Buffer->Unmap();
        pool.Release(m_Buffer);
    }
    m_Mapped = false;
    const uint64_t bytes = uint64_t(count) * sizeof(float);
    m_Buffer = pool.Acquire(bytes, kGLBufferUniform, false);
    if (m_Buffer == nullptr)
        return nullptr;
    void* mapped = m_Buffer->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
    m_Mapped = mapped != nullptr;
    return static_cast<float*>(mapped);
}

// The buffer must be unmapped before a draw, as GL does not let a draw read a buffer mapped in
// this way. Without a successful BeginUpdate there is nothing to finish and the call returns at
// once.
void UniformBufferTFMethod::EndUpdate()
{
    if (m_Buffer == nullptr || !m_Mapped)
        return;
    m_Buffer->Unmap();
    m_Mapped = false;
    m_Buffer->MarkWritten();
}

void UniformBufferTFMethod::Bind(int32_t)
{
    if (m_Buffer != nullptr)
        gGLApi->BindUniformBuffer(0, m_Buffer->GetGLName());
}

// Called after the draw, so the mark covers the draw that has just read the bones.
void UniformBufferTFMethod::Unbind()
{
    if (m_Buffer != nullptr)
        m_Buffer->MarkUsed();
}

bool UniformBufferTFMethod::CanResize(uint32_t capacity) const
{
    return UniformBlockFits(capacity, GetGraphicsCaps());
}

// Heights start at 0, which no upload matches because a capacity is at least 8. The first upload
// to each texture therefore creates its storage and sets its filtering.
TextureTFMethod::TextureTFMethod()
    : TFMethod(kTFMethodTexture), m_Floats(kMemGfxDevice), m_BoneCount(0), m_Current(0), m_Heights{0, 0, 0},
      m_Uploaded(false)
{
    for (uint32_t& name : m_Textures)
        name = gGLApi->GenTextureName();
}

// Without a GL interface there is nothing to delete the names through, so they are left alone.
TextureTFMethod::~TextureTFMethod()
{
    if (gGLApi == nullptr)
        return;
    for (uint32_t& name : m_Textures)
        gGLApi->DeleteTexture(name);
}

float* TextureTFMethod::BeginUpdate(uint32_t count)
{
    // Each upload goes to the next texture, so one the GPU may still read is not rewritten,
    // and every draw until the next upload reads the one just written.
    if (m_Uploaded)
        m_Current = (m_Current + 1) % kTextureCount;
    m_BoneCount = count / kSkinningFloatsPerBone;
    // The array grows but does not shrink, unlike the uniform method's, because EndUpdate takes
    // its size from m_BoneCount. After a pose of 64 bones, one of 16 leaves 768 floats in place
    // and uploads the first 192.
    if (m_Floats.size() < count && !m_Floats.resize_uninitialized(count))
        return nullptr;
    return m_Floats.data();
}

// Sends the bones as a texture 3 texels wide and one row per bone, each texel holding one matrix
// row as four floats. The storage is kept while the height stays the same and is made anew when it
// changes.
void TextureTFMethod::EndUpdate()
{
    GLApi& api = *gGLApi;
    uint32_t& texture = m_Textures[m_Current];
    // The shader addresses rows by the capacity it was made for: a texture of any other height
    // would put its bones in the wrong rows.
    if (m_Heights[m_Current] != m_BoneCount)
    {
        api.DeleteTexture(texture);
        texture = api.CreateTexture(GL_TEXTURE_2D, kGfxFormatRGBA32_SFloat, 1, 1, 3, static_cast<int>(m_BoneCount), 1);
        // Float textures need not be filterable, and bones must be read unblended.
        api.BindTextureToUnit(0, texture, GL_TEXTURE_2D);
        api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        api.gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        api.BindTextureToUnit(0, 0, GL_TEXTURE_2D);
        m_Heights[m_Current] = m_BoneCount;
    }
    api.UploadTextureImage(texture, GL_TEXTURE_2D, 0, kGfxFormatRGBA32_SFloat, 0, 3, static_cast<int>(m_BoneCount), 1,
                           size_t(m_BoneCount) * kSkinningFloatsPerBone * sizeof(float), m_Floats.data());
    m_Uploaded = true;
}

void TextureTFMethod::Bind(int32_t)
{
    GLApi& api = *gGLApi;
    api.BindTextureToUnit(0, m_Textures[m_Current], GL_TEXTURE_2D);
    // A sampler object left on the unit would filter the bones.
    if (GetGraphicsCaps().hasSamplerObjects)
        api.BindSampler(0, 0);
}

void TextureTFMethod::Unbind()
{
    gGLApi->BindTextureToUnit(0, 0, GL_TEXTURE_2D);
}

bool TextureTFMethod::CanResize(uint32_t capacity) const
{
    return TextureFits(capacity, GetGraphicsCaps());
}

static_assert(sizeof(TransformFeedbackSkinPoseBuffer) == 24, "a pose buffer is its capacity and its method");

// The pose buffer owns its method, and with it the GL objects that hold the bones.
TransformFeedbackSkinPoseBuffer::~TransformFeedbackSkinPoseBuffer()
{
    if (m_Method != nullptr)
        VIREL_DELETE(m_Method, kMemGfxDevice);
}

// Choosing and uploading.

uint32_t GetSkinningBoneCapacity(uint32_t boneCount)
{
    return boneCount > 0xfffffff8u ? 0xfffffff8u : (boneCount + 7u) & ~7u;
}

// Prefers plain uniforms, then a uniform block, and otherwise takes the texture without testing
// it. That holds because UploadSkinPose first rejects capacities above GetMaxSkinningBoneCapacity:
// what passes there and fits neither of the first two must fit the texture.
TFMethodKind ChooseTFMethodKind(uint32_t capacity, const GraphicsCaps& caps)
{
    if (UniformsFit(capacity, caps))
        return kTFMethodUniform;
    if (UniformBlockFits(capacity, caps))
        return kTFMethodUniformBuffer;
    return kTFMethodTexture;
}

// The largest capacity that at least one kind can hold, rounded down to a multiple of 8 to match
// the rounding of bone counts. With a uniform limit of 82 that kind contributes 81; if it were the
// largest, the result would be 80.
uint32_t GetMaxSkinningBoneCapacity(const GraphicsCaps& caps)
{
    uint32_t most = caps.maxTextureSize;
    if (caps.hasUniformBuffers)
        most = std::max(most, caps.maxUniformBlockSize / 48);
    const uint32_t uniforms = UniformBoneLimit(caps);
    if (uniforms > 0)
        most = std::max(most, uniforms - 1);
    return most & ~7u;
}

// Writes a pose into the pose buffer, choosing or replacing its method where needed. A refusal for
// missing bones or too many of them comes before anything is changed, so the earlier pose remains
// usable.
bool UploadSkinPose(TransformFeedbackSkinPoseBuffer& poseBuffer, const Matrix4x4f* bones, uint32_t boneCount)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (boneCount == 0 || bones == nullptr)
    {
        ErrorString("UpdateSkinPoseBuffer: the skinning record holds no bones; the pose is left as it was.");
        return false;
    }
    const uint32_t capacity = GetSkinningBoneCapacity(boneCount);
    if (capacity > GetMaxSkinningBoneCapacity(caps))
    {
        ErrorStringMsg("UpdateSkinPoseBuffer: %u bones are more than this device can skin (%u); the pose is left as "
                       "it was.",
                       boneCount, GetMaxSkinningBoneCapacity(caps));
        return false;
    }
    // A method that can hold the new capacity is kept, even where a fresh choice would pick
    // another kind. A pose that shrinks from a uniform block to a size fit for plain uniforms
    // stays with the block. The kind is part of the program key, so the matching shader is still
    // found.
    if (capacity != poseBuffer.boneCount && poseBuffer.m_Method != nullptr && !poseBuffer.m_Method->CanResize(capacity))
    {
        VIREL_DELETE(poseBuffer.m_Method, kMemGfxDevice);
        poseBuffer.m_Method = nullptr;
    }
    poseBuffer.boneCount = capacity;
    if (poseBuffer.m_Method == nullptr)
    {
        switch (ChooseTFMethodKind(capacity, caps))
        {
        case kTFMethodUniform:
            poseBuffer.m_Method = VIREL_NEW(UniformTFMethod, kMemGfxDevice)();
            break;
        case kTFMethodUniformBuffer:
            poseBuffer.m_Method = VIREL_NEW(UniformBufferTFMethod, kMemGfxDevice)();
            break;
        case kTFMethodTexture:
            poseBuffer.m_Method = VIREL_NEW(TextureTFMethod, kMemGfxDevice)();
            break;
        }
    }
    TFMethod& method = *poseBuffer.m_Method;
    float* out = method.BeginUpdate(capacity * kSkinningFloatsPerBone);
    if (out == nullptr)
    {
        ErrorStringMsg("UpdateSkinPoseBuffer: no room could be had for %u bones; the pose is not uploaded.", capacity);
        return false;
    }
    const uint32_t written = std::min(capacity, boneCount);
    // Stores the upper three rows of each matrix, 12 floats for a bone. The elements of a row lie
    // 4 apart in the source, so row 1 takes m[1], m[5], m[9] and m[13], and the translation ends
    // up in the fourth component. The last row is not stored, because the shader supplies it as 0,
    // 0, 0, 1.
    for (uint32_t i = 0; i < written; ++i)
    {
        const float* m = bones[i].GetPtr();
        float* row = out + i * kSkinningFloatsPerBone;
        for (int r = 0; r < 3; ++r)
        {
            row[r * 4 + 0] = m[r + 0];
            row[r * 4 + 1] = m[r + 4];
            row[r * 4 + 2] = m[r + 8];
            row[r * 4 + 3] = m[r + 12];
        }
    }
    // The bones past the count are uploaded with the rest: they get defined values.
    if (written < capacity)
        std::memset(out + written * kSkinningFloatsPerBone, 0,
                    size_t(capacity - written) * kSkinningFloatsPerBone * sizeof(float));
    method.EndUpdate();
    return true;
}

// Generated shaders.

core::string GenerateSkinningFragmentShader(GLContextLevel level)
{
    const bool es = IsGLESLevel(level);
    ChunkedStringBuilder text(512, kMemGfxDevice);
    text.AppendText("#version ").AppendText(es ? "300 es" : "150").AppendText("\n").AppendText("\n");
    if (es)
        text.AppendText("precision lowp float;\n");
    text.AppendText("out vec4 outcol;\n");
    text.AppendText("void main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n");
    return text.ToString();
}

// Builds the source from the parts that also make up the program key. Anything new that changes
// this text has to enter ProgramKey as well, or a cached program with different text would be
// used.
core::string GenerateSkinningVertexShader(GLContextLevel level, uint32_t capacity, TFMethodKind kind,
                                          int bonesPerVertex, uint32_t channelFlags)
{
    const bool es = IsGLESLevel(level);
    const bool normal = (channelFlags & kGPUSkinningNormal) != 0;
    const bool tangent = (channelFlags & kGPUSkinningTangent) != 0;
    const char* precision = es ? " highp " : " ";
    ChunkedStringBuilder text(512, kMemGfxDevice);

    text.AppendText("#version ").AppendText(es ? "300 es\n" : "150\n").AppendText("\n");
    // Version 150 does not have layout(location) on vertex inputs in its core, so the extension is
    // enabled; ES 3.00 has it built in.
    if (!es)
        text.AppendText("#extension GL_ARB_explicit_attrib_location : enable\n");
    text.AppendText("const int max_bone_count = ").AppendUnsigned(capacity).AppendText(";\nconst");
    text.AppendText(precision).AppendText("float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst");
    text.AppendText(precision).AppendText("float half_texel = 0.5 * max_bone_count_inv; \n");
    AppendLocation(text, 0, ") in vec3 in_vertex;\n");
    if (normal)
        AppendLocation(text, 1, ") in vec3 in_normal;\n");
    // Locations are handed out without gaps: position 0, the normal if there is one, indices,
    // weights if there are any, then the tangent. With all channels and several bones that is 0,
    // 1, 2, 3 and 4; position and tangent with one bone give 0, 1 for the index and 2 for the
    // tangent.
    const int c = normal ? 2 : 1;
    // The indices are bound as integers, so they are read as unsigned integers.
    if (bonesPerVertex == 4)
    {
        AppendLocation(text, c, ") in uvec4 in_boneIndices;\n");
        AppendLocation(text, c + 1, ") in vec4 in_boneWeights;\n");
    }
    else if (bonesPerVertex == 2)
    {
        AppendLocation(text, c, ") in uvec2 in_boneIndices;\n");
        AppendLocation(text, c + 1, ") in vec2 in_boneWeights;\n");
    }
    else
    {
        AppendLocation(text, c, ") in ");
        text.AppendText(es ? "highp uint" : "uint").AppendText(" in_boneIndices;\n");
    }
    if (tangent)
        AppendLocation(text, bonesPerVertex == 1 ? c + 1 : c + 2, ") in vec4 in_tangent;\n");

    text.AppendText("out vec3 out_pos;\n");
    if (normal)
        text.AppendText("out vec3 out_normal;\n");
    if (tangent)
        text.AppendText("out vec4 out_tangent;\n");
    text.AppendText("\n");

    switch (kind)
    {
    case kTFMethodUniform:
        text.AppendText("uniform vec4 bones[max_bone_count*3];\n");
        break;
    case kTFMethodUniformBuffer:
        text.AppendText("uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n");
        break;
    case kTFMethodTexture:
        // Samplers default to low precision in ES vertex shaders; bones need full floats.
        text.AppendText(es ? "uniform highp sampler2D bones;\n" : "uniform sampler2D bones;\n");
        break;
    }
    // Each kind below leaves the mat4 call open after its three rows, and the text appended after
    // the switch adds the fourth vector and closes it.
    text.AppendText("#define GET_MATRIX(idx) ");
    switch (kind)
    {
    case kTFMethodUniform:
        text.AppendText("mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]");
        break;
    case kTFMethodUniformBuffer:
        text.AppendText(
            "mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]");
        break;
    case kTFMethodTexture:
        text.AppendText("mat4(");
        // Samples at texel centres. Across a width of 3 these are 1/6, 1/2 and 5/6, and down the
        // texture (idx + 0.5) / capacity: bone 5 of 16 is read at 5/16 + 1/32 = 0.34375, which is
        // 5.5/16.
        text.AppendText("textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), ");
        text.AppendText("textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), ");
        text.AppendText("textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ");
        break;
    }
    text.AppendText(", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n");

    if (bonesPerVertex == 1)
        text.AppendText(" mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n");
    else
    {
        // The first influence is added without a test because it also initialises the matrix; the
        // others are added to it.
        text.AppendText(" mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n");
        AppendBlend(text, "y", 1);
        if (bonesPerVertex == 4)
        {
            AppendBlend(text, "z", 2);
            AppendBlend(text, "w", 3);
        }
    }

    // The stored rows became the columns of the mat4, so the vector stands on the left: the
    // product is then its dot product with each original row. Swapping the operands would apply
    // the transpose. Normals and tangents use a fourth component of 0, which leaves the
    // translation out, and the tangent's own w is passed on unchanged.
    text.AppendText("\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n");
    if (normal)
        text.AppendText("\tout_normal = ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix).xyz;\n");
    if (tangent)
        text.AppendText(
            "\tout_tangent = vec4( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix).xyz, in_tangent.w);\n");
    text.AppendText("}\n");
    return text.ToString();
}

// The skinning pass.

void SkinWithTransformFeedback(const GPUSkinningInfo& info)
{
    if (s_Skinning == nullptr || gGLApi == nullptr)
    {
        ErrorString("SkinOnGPU: transform-feedback skinning is not set up; nothing is skinned.");
        return;
    }
    GLApi& api = *gGLApi;
    if (api.GetContextLevel() == kGLLevelES20)
    {
        ErrorString("SkinOnGPU: OpenGL ES 2.0 has no transform feedback; nothing is skinned.");
        return;
    }
    if (!CheckRequest(info))
    {
        // A flush still runs what was queued before.
        if (info.flush && !s_Skinning->requests.empty())
            RunQueuedRequests(api);
        return;
    }

    const TransformFeedbackSkinPoseBuffer& poseBuffer =
        *static_cast<const TransformFeedbackSkinPoseBuffer*>(info.poseBuffer);
    const TFMethodKind kind = poseBuffer.GetMethod()->GetKind();
    // The capacity belongs to the key because the shader has it built in as a constant that sizes
    // its arrays and scales its texture rows.
    const uint64_t key = ProgramKey(poseBuffer.GetCapacity(), kind, info.bonesPerVertex, info.channelFlags);
    SkinningProgramMap::iterator found = s_Skinning->programs.find(key);
    if (found == s_Skinning->programs.end())
    {
        SkinningProgramEntry entry;
        if (!BuildSkinningProgram(api, poseBuffer.GetCapacity(), kind, info.bonesPerVertex, info.channelFlags, entry))
        {
            if (info.flush && !s_Skinning->requests.empty())
                RunQueuedRequests(api);
            return;
        }
        found = s_Skinning->programs.insert(SkinningProgramMap::value_type(key, entry)).first;
    }

    SkinningRequest request;
    request.source = info.source;
    request.entry = found->second;
    request.destination = static_cast<BufferGLES*>(info.destination);
    request.poseBuffer = static_cast<TransformFeedbackSkinPoseBuffer*>(info.poseBuffer);
    request.skinData = static_cast<BufferGLES*>(info.skinData);
    request.vertexCount = info.vertexCount;
    request.bonesPerVertex = info.bonesPerVertex;
    request.channelFlags = info.channelFlags;
    s_Skinning->requests.insert(SkinningRequestQueue::value_type(request.entry.program, request));
    if (info.flush)
        RunQueuedRequests(api);
}

// Requests are cleared first because they carry copies of the program names deleted below. Without
// a GL interface just the tables are emptied. The state object itself stays, so the next request
// builds its program and the fragment shader anew.
void ReleaseSkinningPrograms()
{
    if (s_Skinning == nullptr)
        return;
    s_Skinning->requests.clear();
    if (gGLApi != nullptr)
    {
        GLApi& api = *gGLApi;
        for (SkinningProgramMap::value_type& cached : s_Skinning->programs)
        {
            api.DeleteProgram(cached.second.program);
            api.DeleteShader(cached.second.vertexShader);
        }
        api.DeleteShader(s_Skinning->fragmentShader);
    }
    s_Skinning->programs.clear();
    s_Skinning->fragmentShader = 0;
}

// Removes the requests that refer to the given buffer or pose buffer in any role. It has to be
// called before such an object is destroyed with requests still waiting, as the queue would
// otherwise keep a dangling pointer.
void DropSkinningRequestsUsing(const void* object)
{
    if (s_Skinning == nullptr || object == nullptr)
        return;
    for (SkinningRequestQueue::iterator it = s_Skinning->requests.begin(); it != s_Skinning->requests.end();)
    {
        const SkinningRequest& request = it->second;
        const bool uses = request.source.buffer == object || request.skinData == object ||
                          request.destination == object || request.poseBuffer == object;
        // Erasing invalidates the iterator, so the loop goes on from the one that erase returns.
        it = uses ? s_Skinning->requests.erase(it) : std::next(it);
    }
}

size_t GetSkinningProgramCount()
{
    return s_Skinning != nullptr ? s_Skinning->programs.size() : 0;
}

size_t GetQueuedSkinningRequestCount()
{
    return s_Skinning != nullptr ? s_Skinning->requests.size() : 0;
}

// Until the registered initializer has run there is no state: skinning requests are refused with a
// message, and the two counts read 0.
void RegisterTransformFeedbackSkinningRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateSkinningState, &DestroySkinningState, 0);
}
