#pragma once
// GLApi: the OpenGL ES device's only road to GL. It holds the entry-point table (resolved once
// by Init), the translation tables from engine enumerations to GL values, the cache of the
// state last set on the current context with its setters, and thin wrappers that combine GL
// calls (draws, clear, framebuffer blit, labels, error draining).
//
// One object lives in each GL device; gGLApi names the active one (set by Init, cleared when
// that object is destroyed). Every operation runs on the thread that owns the current GL
// context; nothing here is locked. Failures are not reported per call: GL errors stay pending
// until CheckErrors drains them, and a wrapper reaching an optional entry point is called only
// under the capability that guards it (GraphicsCaps, filled by DetectCapabilities).
//
// The cache is trusted only while it is enabled (from the end of the first ResetState on):
// before that every setter reaches GL, still recording the value. Names 0 and -1 mean no
// object. Framebuffers and vertex arrays are not shared between contexts, so their names
// travel with the context they were made in; another context's object is never bound (-1 goes
// to GL in its place).

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/opengles/GLContextLevel.h"
#include "Runtime/GfxDevice/opengles/GLEntryPoints.h"

#include <cstdint>

struct GraphicsCaps;
struct GfxTextureParams;
struct GLFormatDesc;
struct GLContextTable;
struct GLTextureRecord;
class FramebufferManagerGLES;
class GLApi;
class GLDeviceState;
class GLTranslationTables;
class TextureFormatsGLES;

// A context handle that names no real context: the context of the read slot's binding and of
// the intermediate framebuffer "none given".
const EAGLContextHandle kGLNoContextGiven = ~EAGLContextHandle(0);
const uint32_t kGLNoName = 0xffffffffu;

struct GLContextBoundName
{
    uint32_t name;
    EAGLContextHandle context;

    bool operator==(const GLContextBoundName& other) const { return name == other.name && context == other.context; }
    bool operator!=(const GLContextBoundName& other) const { return !(*this == other); }
};

// Engine enumerations of the translation tables (the index into each table).
enum GLCapability : uint32_t
{
    kGLBlend = 0,
    kGLCullFace,
    kGLDebugOutput,
    kGLDebugOutputSynchronous,
    kGLDepthTest,
    kGLDither,
    kGLFramebufferSRGB,
    kGLLineSmooth,
    kGLMultisample,
    kGLPolygonOffsetFill,
    kGLPolygonOffsetLine,
    kGLRasterizerDiscard,
    kGLSampleAlphaToCoverage,
    kGLScissorTest,
    kGLStencilTest,
    kGLTextureCubeMapSeamless,
    kGLProgramPointSize,
    kGLDepthClamp,
    kGLCapabilityCount
};

enum GLShaderStage : uint32_t
{
    kGLStageVertex = 0,
    kGLStageHull,
    kGLStageDomain,
    kGLStageGeometry,
    kGLStageFragment,
    kGLStageCompute,
    kGLStageCount
};

// The buffer targets; the first six are the plain binding points of the cache.
enum GLBufferTarget : uint32_t
{
    kGLElementArrayBuffer = 0,
    kGLArrayBuffer,
    kGLCopyWriteBuffer,
    kGLCopyReadBuffer,
    kGLDispatchIndirectBuffer,
    kGLDrawIndirectBuffer,
    kGLUniformBuffer,
    kGLTransformFeedbackBuffer,
    kGLShaderStorageBuffer,
    kGLAtomicCounterBuffer,
    kGLBufferTargetCount
};

// Blit mask selector: colour, depth, stencil, colour and depth.
enum GLBlitMask : uint32_t
{
    kGLBlitColor = 0,
    kGLBlitDepth,
    kGLBlitStencil,
    kGLBlitColorAndDepth,
    kGLBlitMaskCount
};

// Read-buffer selector: none, leave unchanged, back, colour attachments 0-7.
enum : uint32_t
{
    kGLReadNone = 0,
    kGLReadUnchanged = 1,
    kGLReadBack = 2,
    kGLReadColor0 = 3,
    kGLReadSelectorCount = 11
};

enum GLStringSelector : uint32_t
{
    kGLStringVendor = 0,
    kGLStringRenderer,
    kGLStringVersion,
    kGLStringExtensions,
    kGLStringCount
};

// Object kinds of the label wrappers.
enum GLObjectKind : uint32_t
{
    kGLObjectBuffer = 0,
    kGLObjectShader,
    kGLObjectProgram,
    kGLObjectVertexArray,
    kGLObjectQuery,
    kGLObjectTransformFeedback,
    kGLObjectSampler,
    kGLObjectTexture,
    kGLObjectRenderbuffer,
    kGLObjectFramebuffer,
    kGLObjectKindCount
};

// The engine's vertex channel formats, in the order of the vertex-format table.
enum GLVertexFormat : uint32_t
{
    kGLVertexFloat = 0,
    kGLVertexHalf,
    kGLVertexColor,
    kGLVertexUNorm8,
    kGLVertexSNorm8,
    kGLVertexUNorm16,
    kGLVertexSNorm16,
    kGLVertexUInt8,
    kGLVertexSInt8,
    kGLVertexUInt16,
    kGLVertexSInt16,
    kGLVertexUInt32,
    kGLVertexSInt32,
    kGLVertexFormatCount
};

// Engine cull modes.
enum : uint32_t
{
    kGLCullOff = 0,
    kGLCullFront = 1,
    kGLCullBack = 2
};

// What a buffer holds; picks the GL usage hint and the target it is written through.
enum DataBufferUsageGLES : int
{
    kGLBufferVertexStatic = 0,
    kGLBufferVertexDynamic,
    kGLBufferVertexStreamed,
    kGLBufferVertexGPUWritten,
    kGLBufferIndexStatic,
    kGLBufferIndexDynamic,
    kGLBufferIndexStreamed,
    kGLBufferUnused7,
    kGLBufferUniform,
    kGLBufferCompute,
    kGLBufferSharedCounters,
    kGLBufferUsageCount
};

// Fixed translation tables, indexed by the engine's enumeration value.
extern const uint32_t kGLBlendFactors[11];
extern const uint32_t kGLBlendOperations[36];
extern const uint32_t kGLCompareFunctions[9];
extern const uint32_t kGLStencilOperations[8];
extern const uint32_t kGLTopologies[kPrimitiveTypeCount];
extern const uint32_t kGLShaderStages[kGLStageCount];
extern const uint32_t kGLBufferTargets[kGLBufferTargetCount];
extern const uint32_t kGLCapabilities[kGLCapabilityCount];
extern const uint32_t kGLBlitMasks[kGLBlitMaskCount];
extern const uint32_t kGLReadBuffers[kGLReadSelectorCount];
extern const uint32_t kGLStrings[kGLStringCount];

// The device's stencil state object: the engine description and its GL values.
struct GLStencilState
{
    StencilStateDesc desc;
    uint32_t frontFunc, frontFail, frontDepthFail, frontPass;
    uint32_t backFunc, backFail, backDepthFail, backPass;
};
void ConvertStencilState(const StencilStateDesc& desc, GLStencilState& out);

// The device's blend state object: the engine description and, per render target, the GL
// factors and operations with flags (bit 0 min or max, bit 1 an advanced equation).
struct GLBlendState
{
    BlendStateDesc desc;
    uint16_t targets[8][7];
    uint8_t blendingNeeded;
};
void ConvertBlendState(const BlendStateDesc& desc, GLBlendState& out);

// The device's record of one GL context: what the cache resets the context to (its default
// framebuffer, and its default vertex array, made by the reset when the context has vertex
// arrays and none was made yet), and the context's frame-buffer manager (FrameBufferGLES.h).
struct GLContextRecord
{
    GLContextBoundName defaultFramebuffer = {0, kGLNoContextGiven};
    GLContextBoundName defaultVertexArray = {kGLNoName, kNoContextHandle};
    EAGLContextHandle handle = kNoContextHandle;
    GLApi* api = nullptr;
    FramebufferManagerGLES* framebuffers = nullptr;

    // The current record's default vertex array (made again when the context lost it) and
    // default framebuffer.
    static GLContextBoundName GetDefaultVertexArray(GLContextTable& contexts);
    static GLContextBoundName GetDefaultFramebuffer(GLContextTable& contexts);
};

// The cached vertex attribute of one index; all zero means nothing known.
struct GLVertexAttribute
{
    uint32_t buffer;
    uint16_t format;
    uint8_t components;
    uint32_t stride;
    uint64_t offset;
};

class GLApi
{
public:
    enum
    {
        kMaxTextureUnits = 32,
        kMaxVertexAttributes = 15,
        kMaxUniformBufferBindings = 64,
        kMaxTransformFeedbackBindings = 4,
        kMaxStorageBufferBindings = 24,
        kMaxAtomicCounterBindings = 8,
        kPlainBufferTargets = 6,
        kBufferBindingCount = kPlainBufferTargets + kMaxUniformBufferBindings + kMaxTransformFeedbackBindings +
                              kMaxStorageBufferBindings + kMaxAtomicCounterBindings,
        kMaxReportedErrors = 10,
    };

    GLApi();
    ~GLApi();
    GLApi(const GLApi&) = delete;
    GLApi& operator=(const GLApi&) = delete;

    // With the device's context current: resolves the entry points for the requested level,
    // detects the capabilities into GetGraphicsCaps() and builds the translation tables. The
    // level comes back as obtained (never above the request).
    void Init(GLContextLevel& level);
    // Init's last step: the capabilities' per-format flags (sampled texture formats, render
    // targets and random-write targets by render-texture format) from the detected usage words.
    static void FillFormatSupportFlags(GraphicsCaps& caps);
    // Fills the table for a level; Init calls it. Entry points never change afterwards.
    void LoadEntryPoints(GLContextLevel level);
    // Fills the capability record from the context (Init calls it after LoadEntryPoints); the
    // level comes back as obtained. Prints the context's renderer, vendor, version and
    // extensions to the console.
    void DetectCapabilities(GraphicsCaps& caps, GLContextLevel& level);

    // Queries.
    bool HasExtension(const char* name) const;
    core::string GetExtensionsString() const;
    const char* GetString(GLStringSelector selector) const;
    int GetInteger(GLenum pname) const;
    // {red, green, blue, alpha, depth, stencil, samples, sample buffers, coverage samples,
    // coverage buffers} of the bound framebuffer; fields not queried are 0.
    void GetFramebufferBits(int bits[10]) const;
    // Drains pending GL errors, logging each (prefix ": " text, or the text) as an assertion at
    // file and line, at most kMaxReportedErrors + 1 of them. True when none was pending.
    bool CheckErrors(const char* prefix, const char* file, int line);
    // 0 flush, 1 finish, else nothing.
    void Submit(int mode);
    GLContextLevel GetContextLevel() const { return m_Level; }

    // Draws and compute; indices are 16-bit.
    void DrawArrays(GfxPrimitiveType topology, int first, int count, int instances);
    void DrawElements(GfxPrimitiveType topology, uintptr_t byteOffset, int count, int baseVertex, int instances);
    void DrawCapturedArrays(GfxPrimitiveType topology, int count);
    void DrawArraysIndirect(GfxPrimitiveType topology, uint32_t buffer, uintptr_t byteOffset);
    void DrawElementsIndirect(GfxPrimitiveType topology, uint32_t buffer, uintptr_t byteOffset);
    void Dispatch(uint32_t x, uint32_t y, uint32_t z);
    void DispatchIndirect(uint32_t buffer, uintptr_t byteOffset);

    // mask holds GL buffer bits; a zero mask makes no call. alphaOnly clears only alpha, and
    // leaves the colour mask all true afterwards (the caller re-applies its blend state).
    void Clear(GLbitfield mask, const float color[4], bool alphaOnly, int stencil, float depth);
    // Rectangles are {x, y, width, height}. A scaled blit from a multisampled source where the
    // driver cannot resolve and scale at once goes through the intermediate framebuffer.
    void BlitFramebuffer(GLContextBoundName source, uint32_t readSelector, GLContextBoundName destination,
                         GLContextBoundName intermediate, const int sourceRect[4], const int destinationRect[4],
                         GLBlitMask mask);
    void ResolveFramebuffer(GLContextBoundName source, uint32_t readSelector, GLContextBoundName destination, int width,
                            int height, GLBlitMask mask);
    void DrawBuffers(int count, const GLenum* buffers);
    void SetObjectLabel(GLObjectKind kind, uint32_t name, const char* label);
    void GetObjectLabel(GLObjectKind kind, uint32_t name, int bufferSize, int* length, char* buffer);
    void InsertDebugMessage(const char* text);

    // State cache. Capabilities, topology and targets are engine values.
    void EnableCapability(GLCapability capability);
    void DisableCapability(GLCapability capability);
    bool IsCapabilityEnabled(GLCapability capability) const { return (m_CapabilityBits >> capability) & 1u; }
    void UseProgram(uint32_t name, bool hasTessellation = false);
    uint32_t GetProgram() const { return m_Program; }
    bool GetProgramHasTessellation() const { return m_ProgramHasTessellation != 0; }
    // Slot 0 draw, 1 read. With one framebuffer target (no separate read and draw binding) a
    // binding updates both slots.
    void BindFramebuffer(int slot, GLContextBoundName framebuffer);
    GLContextBoundName GetFramebufferBinding(int slot) const { return m_Framebuffers[slot]; }
    // Deletes the framebuffer, binding the fallback wherever it was bound; framebuffer becomes
    // (-1, none). A framebuffer that is the fallback leaves (0, no context given) bound.
    void DeleteFramebuffer(GLContextBoundName& framebuffer, GLContextBoundName& fallback);
    void ActiveTexture(uint32_t unit);
    void BindTexture(uint32_t name, GLenum target);
    void BindTextureToUnit(uint32_t unit, uint32_t name, GLenum target);
    // Binds 0 on every unit holding the texture, keeps the active unit, deletes it; name := -1.
    void DeleteTexture(uint32_t& name);
    void BindSampler(uint32_t unit, uint32_t sampler);
    GLenum BindBuffer(uint32_t name, GLBufferTarget target);
    void BindElementBuffer(uint32_t name);
    void BindUniformBuffer(uint32_t point, uint32_t name);
    void BindTransformFeedbackBuffer(uint32_t point, uint32_t name);
    void BindStorageBuffer(uint32_t point, uint32_t name);
    void BindAtomicCounterBuffer(uint32_t point, uint32_t name);
    // Unbinds the buffer wherever it is cached, deletes it; name := -1.
    void DeleteBuffer(uint32_t& name);
    void BindVertexArray(GLContextBoundName vertexArray);
    bool IsVertexArray(GLContextBoundName vertexArray);
    void SetVertexAttribute(uint32_t index, uint32_t buffer, GLVertexFormat format, int components, uint32_t stride,
                            uint64_t byteOffset);
    void DisableVertexAttribute(uint32_t index);
    void SetPatchVertices(int count);
    // Skipped when the same state object and reference were applied last, even while the
    // cache is disabled; a reset does not forget them.
    void SetStencilState(const GLStencilState* state, int reference);
    void SetWireframe(bool on);
    void SetCullMode(uint32_t mode);
    void SetClipDistances(uint32_t mask);
    // Makes the program current with what it needs of the state around it: its patch size when
    // it has tessellation stages (and the context tessellates), its clip distances (0 for none);
    // the vertex input is to be set again.
    void SetProgram(uint32_t program, bool hasTessellation, int patchVertices, uint32_t clipMask);
    // Binds the texture on the unit through the cache, counting the unit as used by the device.
    // Where compute runs, the unit's sampler object follows the bits (GLDeviceState: one object
    // per bits value; kNoSamplerBits and bits beyond the table bind none), so a sampler a compute
    // dispatch left bound never overrides the texture's own sampling.
    void BindTextureWithSampler(GLDeviceState& state, uint32_t name, GLenum target, uint32_t unit,
                                uint32_t samplerBits);
    // Binds no texture on the unit for every target the context has, as a sampler of any kind
    // must see when its texture is unknown: the cache records one name per unit, so a cube (or a
    // volume, an array) that texture work left on the unit would otherwise still answer a cube
    // sampler after a 2D binding replaced it in the cache.
    void UnbindTextureUnit(GLDeviceState& state, uint32_t unit);
    EAGLContextHandle GetCurrentContext() const { return m_Context; }
    // False, and nothing changes, for the none marker.
    bool SetCurrentContext(EAGLContextHandle context);
    // Puts the current context into the engine's default state, calling GL directly, and
    // enables the cache. Runs on a new context and on each switch to a context.
    void ResetState(GLContextRecord& context);
    bool IsCacheEnabled() const { return m_CacheEnabled; }
    // Whether an element-buffer change or a deletion has left the vertex input to be set again.
    bool TakeVertexInputStale();

    // Buffer writes: each binds the buffer through the write target of its usage (the
    // buffer's own target, the copy-write target or the array target, as the capabilities
    // allow) with the cached binding, and leaves the binding in place.
    GLBufferTarget BufferWriteTarget(int usage) const;
    GLenum BindBufferForWrite(uint32_t name, int usage);
    uint32_t CreateBuffer(int usage, uint64_t size, const void* data, GLenum hint);
    void BufferData(uint32_t name, int usage, uint64_t size, const void* data, GLenum hint);
    void BufferSubData(uint32_t name, int usage, uint64_t offset, uint64_t size, const void* data);
    void* MapBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length, GLbitfield access);
    void UnmapBuffer(uint32_t name, int usage);
    void FlushMappedBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length);
    void CopyBufferSubData(uint32_t source, uint32_t destination, uint64_t sourceOffset, uint64_t destinationOffset,
                           uint64_t size);
    // Maps the range, zeroes it when the mapping succeeds, unmaps.
    void ClearBufferRange(uint32_t name, int usage, uint64_t offset, uint64_t length);

    // Framebuffers and renderbuffers (FrameBufferGLES.cpp). A renderbuffer of a format the
    // layer has no storage for is refused with an error (name 0).
    GLContextBoundName CreateFramebuffer();
    uint32_t CreateRenderbuffer(int samples, GfxFormat format, int width, int height);
    void DeleteRenderbuffer(uint32_t& name);
    // Attaches the texture of a surface to the bound framebuffer at the setup's mip level, cube
    // face or slice.
    void AttachSurface(const RenderTargetSetup& setup, const RenderSurfaceBase& surface, GLenum attachment,
                       const GLTextureRecord& texture, GLenum target, bool multiview);

    // Shader and program objects. Compiling and linking read no status: the caller checks. A
    // failed check reports the failure (a compile failure prints the source and the driver's
    // log to the console; a missing log and a link failure are logged as errors), deletes the
    // object and sets the caller's name to -1. Deletions ignore names 0 and -1 and set the
    // caller's name to -1; deleting the current program unbinds it first.
    uint32_t CompileShader(GLShaderStage stage, const char* source);
    bool CheckShader(uint32_t& shader);
    void DeleteShader(uint32_t& shader);
    uint32_t CreateProgram();
    // Attaches each non-zero shader in the order given; linking is the caller's.
    uint32_t CreateProgramWithShaders(uint32_t vertex, uint32_t hull, uint32_t domain, uint32_t geometry,
                                      uint32_t fragment);
    // Attaches the shader and links.
    uint32_t CreateComputeProgram(uint32_t compute);
    void LinkProgram(uint32_t program);
    bool CheckProgram(uint32_t& program);
    void DeleteProgram(uint32_t& program);

    const GLTranslationTables& GetTranslationTables() const { return *m_Tables; }

    // Textures and samplers (TexturesGLES.cpp). Names are GL texture names, targets GL targets,
    // formats graphics formats. Each operation binds the texture on the active unit and puts
    // the unit's previous binding back afterwards. GL errors are not checked (CheckErrors).
    uint32_t GenTextureName();
    // GenTextureName, then AllocateTexture; the sample count is not used.
    uint32_t CreateTexture(GLenum target, GfxFormat format, int mipCount, int sampleCount, int width, int height,
                           int depth);
    // Allocates the levels (immutable storage where the format row allows it, else the first
    // level); answers the level count allocated: levels smaller than one block of a compressed
    // format are not. An already immutable texture is left as it is.
    int AllocateTexture(uint32_t name, GLenum target, GfxFormat format, int mipCount, int sampleCount, int width,
                        int height, int depth);
    // Sparse storage for the bound texture; false, logged, when the size is not a multiple of
    // the page size.
    bool CreateSparseTexture(GLenum target, int levels, GfxFormat format, int width, int height, int& pageWidth,
                             int& pageHeight, int& sparseLevels);
    void CommitSparseRegion(GLenum target, int level, int x, int y, int z, int width, int height, int depth,
                            bool commit);
    void SetTextureBuffer(uint32_t name, GfxFormat format, uint32_t buffer);
    // One whole level (a cube face, or a layer of an array); imageSize bytes at data.
    void UploadTextureImage(uint32_t name, GLenum target, int faceOrLayer, GfxFormat format, int level, int width,
                            int height, int depth, size_t imageSize, const void* data);
    void UploadTextureSubImage(uint32_t name, GLenum target, GfxFormat format, int level, int x, int y, int z,
                               int width, int height, int depth, size_t imageSize, const void* data);
    // Does nothing without copy-image support. Into a volume the depth goes in one call per
    // level; into other targets slice by slice (z + slice, depth 1).
    void CopyTexture(uint32_t sourceName, GLenum sourceTarget, int sourceLevel, int sourceX, int sourceY, int sourceZ,
                     uint32_t destinationName, GLenum destinationTarget, int destinationLevel, int destinationX,
                     int destinationY, int destinationZ, int width, int height, int depth, int mipCount,
                     int sliceCount);
    void GenerateMipmaps(uint32_t name, GLenum target);
    // On the bound texture; decode 0 skips sRGB decoding, 1 decodes.
    void ApplySamplerState(GLenum target, const GfxTextureParams& settings, int sRGBDecode);
    // Sources 0-5: R, G, B, A, zero, one.
    void SetTextureSwizzle(GLenum target, uint32_t r, uint32_t g, uint32_t b, uint32_t a);
    uint32_t CreateSampler(int filter, int wrapU, int wrapV, int wrapW, int anisotropy);
    // Ignores 0 and -1; sampler := -1.
    void DeleteSampler(uint32_t& sampler);
    // The GL target of a texture made elsewhere; 0 when none is found.
    GLenum GetTextureTarget(int dimension, uint32_t name);
    GfxFormat GraphicsFormatFromInternalFormat(uint32_t internalFormat) const;
    const GLFormatDesc& GetFormatDesc(GfxFormat format) const;
    const TextureFormatsGLES& GetTextureFormats() const { return *m_TextureFormats; }

    GLEntryPoints gl;

private:
    // Whether this context's errors go to the validation reporter (GraphicsValidation.h).
    bool m_DebugOutput = false;
    struct SavedTextureBinding
    {
        uint32_t unit;
        uint32_t name;
        GLenum target;
    };
    // Binds the texture on the active unit, answering what the unit held.
    SavedTextureBinding BindTextureForWork(uint32_t name, GLenum target);
    void RestoreTextureBinding(const SavedTextureBinding& saved);
    GLenum DetectTextureTarget(int method, int dimension, uint32_t name);
    // Around calls that ask GL by provoking an error (a texture's target by binding it to each
    // candidate), where the error is the answer: the debug output is silent meanwhile.
    void QuietDebugOutput(bool quiet);

    // Every binding stale, the framebuffer slots (0, no context given), no context, the cache
    // disabled.
    void ForgetCachedState();
    void BindPlainBuffer(uint32_t index, uint32_t name);
    void BindIndexedBuffer(uint32_t first, GLenum target, uint32_t point, uint32_t name);
    void UnbindBufferIfCached(uint32_t index, uint32_t name);
    void SetCapability(GLCapability capability, bool on);
    GLuint NameForCurrentContext(GLContextBoundName object) const;
    GLenum Topology(GfxPrimitiveType topology) const;
    bool HasInstancing() const;

    GLTranslationTables* m_Tables;
    TextureFormatsGLES* m_TextureFormats;
    GLContextLevel m_Level;
    bool m_OwnsTextureTable;
    int m_ReportedErrors;

    // The cache.
    uint32_t m_Program;
    uint32_t m_ProgramHasTessellation;
    GLContextBoundName m_Framebuffers[2];
    uint32_t m_Buffers[kBufferBindingCount];
    GLContextBoundName m_VertexArray;
    GLVertexAttribute m_Attributes[kMaxVertexAttributes];
    GLContextBoundName m_DefaultVertexArray;
    uint32_t m_EnabledAttributes;
    uint32_t m_CullMode;
    uint32_t m_PatchVertices;
    const GLStencilState* m_StencilState;
    int m_StencilReference;
    uint32_t m_CapabilityBits;
    uint32_t m_Wireframe;
    uint32_t m_ClipDistances;
    uint32_t m_ActiveUnit;
    uint32_t m_UnitTextures[kMaxTextureUnits];
    uint32_t m_UnitTargets[kMaxTextureUnits];
    uint32_t m_UnitSamplers[kMaxTextureUnits];
    EAGLContextHandle m_Context;
    uint64_t m_ContextThread;
    bool m_CacheEnabled;
    bool m_VertexInputStale;
};

extern GLApi* gGLApi;

// The platform layer's road to the active object's extension test (false when none).
bool GLHasExtension(const char* name);
