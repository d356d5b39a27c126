#pragma once
// The small value types of the graphics device interface: texture and compute-buffer ids,
// integer rectangles, the pipeline state descriptors, render surface and buffer heads, draw
// descriptions, and the forward declarations of the records other subsystems own. Everything
// here is plain data that any thread may copy; the objects behind the forward declarations
// belong to their subsystems.

#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"

#include <cstddef>
#include <cstdint>

// Texture dimensions, as textures, render surfaces and the device's uploads number them.
enum TextureDimension : int32_t
{
    kTexDimNone = 0,
    kTexDimAny = 1,
    kTexDim2D = 2,
    kTexDim3D = 3,
    kTexDimCube = 4,
    kTexDim2DArray = 5,
    kTexDimCubeArray = 6,
    kTexDimCount = 7
};

// An integer rectangle: x, y, width, height.
struct RectInt
{
    int32_t x, y, width, height;

    // Intersects this rectangle with the other in place; an empty overlap leaves a width or height
    // of 0.
    void Clamp(const RectInt& other)
    {
        const int64_t right = x + static_cast<int64_t>(width) < other.x + static_cast<int64_t>(other.width)
                                  ? x + static_cast<int64_t>(width)
                                  : other.x + static_cast<int64_t>(other.width);
        const int64_t bottom = y + static_cast<int64_t>(height) < other.y + static_cast<int64_t>(other.height)
                                   ? y + static_cast<int64_t>(height)
                                   : other.y + static_cast<int64_t>(other.height);
        x = x > other.x ? x : other.x;
        y = y > other.y ? y : other.y;
        width = right - x > 0 ? static_cast<int32_t>(right - x) : 0;
        height = bottom - y > 0 ? static_cast<int32_t>(bottom - y) : 0;
    }
};
inline bool operator==(const RectInt& a, const RectInt& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator!=(const RectInt& a, const RectInt& b)
{
    return !(a == b);
}

enum GfxClearFlags : uint32_t
{
    kGfxClearColor = 1 << 0,
    kGfxClearDepth = 1 << 1,
    kGfxClearStencil = 1 << 2,
    kGfxClearAll = kGfxClearColor | kGfxClearDepth | kGfxClearStencil,
};

enum GfxPrimitiveType : int32_t
{
    kPrimitiveTriangles = 0,
    kPrimitiveTriangleStrip = 1,
    kPrimitiveQuads = 2,
    kPrimitiveLines = 3,
    kPrimitiveLineStrip = 4,
    kPrimitivePoints = 5,
    kPrimitiveTypeCount = 6,
};

// Stereo: which eye later drawing goes to, and the stereo rendering modes.
enum StereoscopicEye : int32_t
{
    kStereoscopicEyeLeft = 0,
    kStereoscopicEyeRight = 1,
    kStereoscopicEyeBoth = 2,       // as an argument of the stereo matrix slots
    kStereoscopicEyeActiveBoth = 3, // as the active eye: both eyes at once
};
enum StereoRenderingMode : int32_t
{
    kStereoRenderingOff = 0,
    kStereoRenderingMultiPass = 1,
    kStereoRenderingSinglePass = 2,
    kStereoRenderingSinglePassInstanced = 3,
};

// The world matrix's transform type: this bit says the matrix has an odd number of negative
// scale axes, which flips the winding of its triangles.
enum : int32_t
{
    kTransformTypeOddNegativeScale = 1 << 2,
};

// One render target's blending; a target blends when its entry differs from
// (One, Zero, One, Zero, Add, Add).
struct BlendTargetDesc
{
    uint8_t writeMask; // 15 = RGBA
    uint8_t srcBlend;
    uint8_t dstBlend;
    uint8_t srcBlendAlpha;
    uint8_t dstBlendAlpha;
    uint8_t blendOp;
    uint8_t blendOpAlpha;
};
struct BlendStateDesc
{
    BlendTargetDesc renderTargets[8];
    uint8_t alphaToMask;
    uint8_t separateMRTBlend;
};
struct DepthStateDesc
{
    uint8_t depthWrite;
    uint8_t depthFunc;
};
struct StencilFaceDesc
{
    uint8_t func;
    uint8_t passOp;
    uint8_t failOp;
    uint8_t zFailOp;
};
struct StencilStateDesc
{
    uint8_t stencilEnable;
    uint8_t readMask;
    uint8_t writeMask;
    StencilFaceDesc front;
    StencilFaceDesc back;
};
struct RasterStateDesc
{
    int32_t cullMode;
    int32_t depthBias;
    float slopeScaledDepthBias;
    uint8_t depthClip;
};

// The device-owned, immutable state objects; callers keep them for the device's lifetime.
struct CachedBlendState;
struct CachedDepthState;
struct CachedStencilState;
struct CachedRasterState;

enum RenderSurfaceCreateFlags : uint32_t
{
    kSurfaceCreateBackingFailed = 0x40,
    kSurfaceCreateMemoryless = 0x2000,
};

// The common head of every render surface record; a back end appends its own part and says
// the whole record size (GetRenderSurfaceRecordSize).
struct RenderSurfaceBase
{
    TextureHandle textureID;
    int32_t width;
    int32_t height;
    int32_t depth;   // or slice count
    int32_t samples; // 1 = no anti-aliasing
    uint32_t flags;  // RenderSurfaceCreateFlags
    int32_t dim;     // texture dimension
    uint8_t loadAction;
    uint8_t storeAction;
    uint8_t colorSurface;
    uint8_t backBuffer; // stands for the screen; never destroyed through DestroyRenderSurface
};

// Where to render: up to eight colour surfaces and a depth surface, at a mip level, cube face
// and slice, with the load and store action of each target.
struct RenderTargetSetup
{
    RenderSurfaceBase* color[8];
    RenderSurfaceBase* depth;
    int32_t colorCount;
    int32_t mipLevel;
    int32_t cubemapFace; // -1: none
    int32_t depthSlice;  // -1: all slices
    uint32_t flags;      // RenderTargetFlags
    uint8_t colorLoadAction[8];
    uint8_t colorStoreAction[8];
    uint8_t depthLoadAction;
    uint8_t depthStoreAction;
};

enum RenderTargetFlags : uint32_t
{
    kRenderTargetApplyNow = 0x10,
    kRenderTargetReadOnlyDepth = 0x40,
};

// Intrusive list links; an unlinked element points to itself.
struct ListElement
{
    ListElement* prev;
    ListElement* next;

    ListElement() : prev(this), next(this) {}
    bool IsInList() const { return next != this; }
};

enum GfxBufferTarget : uint32_t
{
    kGfxBufferTargetVertex = 1 << 0,
    kGfxBufferTargetIndex = 1 << 1,
};

struct GfxBufferDesc
{
    uint64_t size;   // bytes
    uint32_t target; // GfxBufferTarget bits; bits 2-6 are the compute-buffer kinds
    uint32_t updateMode;
    uint64_t stride;
    // A compute buffer's id (target bits 2-6) in the low half of a 64-bit field whose high half
    // is zero; none for the other buffers.
    ComputeBufferHandle computeBuffer;
    uint32_t reserved;
};
static_assert(sizeof(GfxBufferDesc) == 32, "a buffer description is four 64-bit fields");

// Every back end derives its buffer from this head.
struct GfxBuffer : ListElement
{
    GfxBufferDesc desc;
};

struct GfxVertexStream
{
    GfxBuffer* buffer;
    uint32_t stride;
};

struct GfxDrawRange
{
    int32_t topology; // GfxPrimitiveType
    uint32_t firstIndexByte;
    uint32_t indexCount;
    uint32_t baseVertex;
    uint32_t firstVertex;
    uint32_t vertexCount;
    uint32_t instanceCount; // 0 = not instanced, drawn once
    uint32_t baseInstance;  // the first instance's slot; shaders get it as virel_BaseInstanceID
};

// One texture bound to a shader stage.
struct GfxTextureBinding
{
    int32_t textureUnit;
    int32_t samplerUnit;
    TextureHandle texture;
};

// The vertex channels, by index; a channel mask has bit i for channel i.
enum ShaderChannel : int32_t
{
    kShaderChannelNone = -1,
    kShaderChannelVertex = 0,
    kShaderChannelNormal = 1,
    kShaderChannelColor = 2,
    kShaderChannelTexCoord0 = 3,
    kShaderChannelTexCoord1 = 4,
    kShaderChannelTexCoord2 = 5,
    kShaderChannelTexCoord3 = 6,
    kShaderChannelTangent = 7,
    kShaderChannelCount = 8,
};

// The component formats of vertex channels.
enum VertexChannelFormat : uint8_t
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16 = 1,
    kChannelFormatColor = 2, // unsigned normalised colour bytes
    kChannelFormatUNorm8 = 3,
    kChannelFormatSNorm8 = 4,
    kChannelFormatUNorm16 = 5,
    kChannelFormatSNorm16 = 6,
    kChannelFormatUInt8 = 7,
    kChannelFormatSInt8 = 8,
    kChannelFormatUInt16 = 9,
    kChannelFormatSInt16 = 10,
    kChannelFormatUInt32 = 11,
    kChannelFormatSInt32 = 12,
    kChannelFormatCount = 13,
};

// Bytes of one component; 0 for an unknown format.
inline uint8_t GetVertexFormatSize(uint8_t format)
{
    static const uint8_t kSizes[kChannelFormatCount] = {4, 2, 1, 1, 1, 2, 2, 1, 1, 2, 2, 4, 4};
    return format < kChannelFormatCount ? kSizes[format] : 0;
}

// One vertex channel of a layout: which stream, where in the vertex, which format and how many
// components. A layout is eight of them.
struct ChannelInfo
{
    uint8_t stream;
    uint8_t offset;
    uint8_t format;
    uint8_t dimension;
};
struct VertexChannelLayout
{
    ChannelInfo channels[8];
};

// The tile size of a sparse texture.
struct SparseTextureInfo
{
    int32_t tileWidth;
    int32_t tileHeight;
};

// A request of the asynchronous texture-upload queue: done once its record has moved past the
// version.
struct AsyncUploadRequest
{
    const void* record;
    uint64_t version;
};

// Native plug-in callbacks.
typedef void (*GfxPluginEventFunc)(int eventId, void* data);
typedef void (*GfxPluginCallbackFunc)(int32_t userData);
// What a plug-in's texture update (slot 198) hands its callback: the device fills in the
// texture's format, size and bytes per pixel and a null data pointer; the callback may point
// data at width x height texels of level 0, which the device then uploads.
enum : int
{
    kGfxPluginTextureUpdateBegin = 7,
    kGfxPluginTextureUpdateEnd = 8,
};
struct GfxPluginTextureUpdateParams
{
    void* texData;
    uint32_t userData;
    TextureHandle textureID;
    uint32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
};

// Geometry jobs.
typedef void (*GeometryJobFunc)(void* data);
// A job of a dynamic-VBO geometry-job group: (the caller's record, job index).
typedef void (*DynamicVBOGeometryJobFunc)(void* data, uint32_t jobIndex);
struct GeometryJobInstruction;
struct DynamicVBOGeometryJobTask;

class GfxDevice;
class DynamicVBO;
struct DynamicVBOChunkHandle;
class ShaderPropertySheet;
class GpuProgram;
class GpuProgramParamLayout;
struct GpuProgramCreationOutput;
struct GfxShaderPrograms;
struct GfxPassParameters;
class ShaderSubProgram;
class VertexDeclaration;
class VertexData;
struct VertexDataDescription;
struct GfxTextureParams;
struct ImageRef;
struct GfxDisplaySurface;
// A skinned mesh's bone matrices on the GPU, made and deleted by the device (slots 87-89); back
// ends and the render-thread proxy derive from it.
struct GPUSkinPoseBuffer
{
    virtual ~GPUSkinPoseBuffer() {}
    // The bones the buffer was last given room for (0 while new).
    virtual uint32_t GetBoneCount() const { return boneCount; }

    uint32_t boneCount = 0;
};
struct GPUSkinningInfo;
struct SkinningJobRecord;
class GfxSharedMeshContents;
class SharedTextureData;
struct GfxRenderStateSnapshot;
struct GfxTransientRecord;
struct RenderPassSetup;
struct ComputeProgram;
struct ComputeProgramParam;
struct ComputeProgramParamDesc;
struct ComputeProgramReflection;
struct ComputeTextureBindings;
struct ComputeBufferBindings;
struct ComputeRandomWriteBindings;
class ComputeShader;
struct JobTicket;
struct Matrix4x4f;
namespace GfxDeviceAsyncCommand
{
class Arg;
class ArgScratch;
typedef void (*Function)(ArgScratch* scratch, void* userData);
} // namespace GfxDeviceAsyncCommand
