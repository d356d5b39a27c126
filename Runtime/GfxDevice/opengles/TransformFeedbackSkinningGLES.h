#pragma once
// GPU skinning on the GL device through transform feedback: a generated vertex shader blends the
// bone matrices of each source vertex and the skinned positions, normals and tangents are
// captured into a destination vertex buffer, with rasterization off.
//
// A pose buffer keeps its bones in one of three methods, chosen by the bone capacity (the bone
// count rounded up to 8) and the context's limits: a uniform vec4 array, a uniform block on a
// pooled buffer, or a float texture (three used in turn). Programs are generated once per
// capacity, method, bones per vertex and channel flags, and kept in a process-wide cache (made
// by the start-up records) until ReleaseSkinningPrograms. Requests queue until one asks for a
// flush; the queue and the cache are not locked.
//
// Everything runs on the thread that owns the device's GL context, through gGLApi. Bad requests
// (no bones, an unknown bone or channel combination, a missing or too small buffer) are logged
// and dropped; nothing here throws or draws with data it has not checked.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/opengles/GLContextLevel.h"

#include <cstdint>

struct GraphicsCaps;
struct Matrix4x4f;
class DataBufferGLES;

enum TFMethodKind : int32_t
{
    kTFMethodUniform = 0,
    kTFMethodUniformBuffer = 1,
    kTFMethodTexture = 2,
};

// Twelve floats a bone: the first three rows of its matrix.
enum : uint32_t
{
    kSkinningFloatsPerBone = 12,
};

// How the bones of one pose buffer reach the skinning shader.
class TFMethod
{
public:
    explicit TFMethod(TFMethodKind kind) : m_Kind(kind) {}
    virtual ~TFMethod() {}
    TFMethod(const TFMethod&) = delete;
    TFMethod& operator=(const TFMethod&) = delete;

    // Room for count floats; null when none could be had (nothing is to be written then).
    virtual float* BeginUpdate(uint32_t count) = 0;
    virtual void EndUpdate() = 0;
    // Before a skinning draw, with the program current: the program's bones location (uniform
    // and texture) or block index (uniform buffer).
    virtual void Bind(int32_t location) = 0;
    virtual void Unbind() = 0;
    virtual bool CanResize(uint32_t capacity) const = 0;

    TFMethodKind GetKind() const { return m_Kind; }

private:
    TFMethodKind m_Kind;
};

class UniformTFMethod : public TFMethod
{
public:
    UniformTFMethod();
    float* BeginUpdate(uint32_t count) override;
    void EndUpdate() override {}
    void Bind(int32_t location) override;
    void Unbind() override {}
    bool CanResize(uint32_t capacity) const override;

private:
    dynamic_array<float> m_Floats;
};

class UniformBufferTFMethod : public TFMethod
{
public:
    UniformBufferTFMethod();
    ~UniformBufferTFMethod() override;
    float* BeginUpdate(uint32_t count) override;
    void EndUpdate() override;
    void Bind(int32_t location) override;
    void Unbind() override;
    bool CanResize(uint32_t capacity) const override;

    DataBufferGLES* GetBuffer() const { return m_Buffer; }

private:
    DataBufferGLES* m_Buffer;
    bool m_Mapped;
};

class TextureTFMethod : public TFMethod
{
public:
    enum
    {
        kTextureCount = 3,
    };

    TextureTFMethod();
    ~TextureTFMethod() override;
    float* BeginUpdate(uint32_t count) override;
    void EndUpdate() override;
    void Bind(int32_t location) override;
    void Unbind() override;
    bool CanResize(uint32_t capacity) const override;

    // The GL texture the last upload went to (and the next draw reads).
    uint32_t GetCurrentTexture() const { return m_Textures[m_Current]; }
    uint32_t GetTextureHeight(int index) const { return m_Heights[index]; }
    int GetCurrentIndex() const { return m_Current; }

private:
    dynamic_array<float> m_Floats;
    uint32_t m_BoneCount;
    uint32_t m_Textures[kTextureCount];
    int32_t m_Current;
    uint32_t m_Heights[kTextureCount];
    bool m_Uploaded;
};

// The GL device's pose buffer: the base's bone count is its bone capacity (0 when new), and it
// owns the method holding the bones (none when new).
class TransformFeedbackSkinPoseBuffer : public GPUSkinPoseBuffer
{
public:
    TransformFeedbackSkinPoseBuffer() : m_Method(nullptr) {}
    ~TransformFeedbackSkinPoseBuffer() override;

    uint32_t GetCapacity() const { return boneCount; }
    TFMethod* GetMethod() const { return m_Method; }

private:
    friend bool UploadSkinPose(TransformFeedbackSkinPoseBuffer& poseBuffer, const Matrix4x4f* bones,
                               uint32_t boneCount);
    TFMethod* m_Method;
};

// The bone count rounded up to a multiple of 8.
uint32_t GetSkinningBoneCapacity(uint32_t boneCount);
// The method a new pose buffer of the capacity gets: uniforms while they fit, then a uniform
// block, then a texture.
TFMethodKind ChooseTFMethodKind(uint32_t capacity, const GraphicsCaps& caps);
// The largest capacity any method can serve on this context.
uint32_t GetMaxSkinningBoneCapacity(const GraphicsCaps& caps);

// Sizes the pose buffer for the bones (capacity rounded up to 8, its method kept when it can
// serve the new capacity, else replaced) and writes them. False, logged, and the pose buffer left
// as it was, for no bones or more than the context can hold.
bool UploadSkinPose(TransformFeedbackSkinPoseBuffer& poseBuffer, const Matrix4x4f* bones, uint32_t boneCount);

// The generated shader texts, for a context level.
core::string GenerateSkinningFragmentShader(GLContextLevel level);
core::string GenerateSkinningVertexShader(GLContextLevel level, uint32_t capacity, TFMethodKind kind,
                                          int bonesPerVertex, uint32_t channelFlags);

// Queues the request under its program (made on first use), and with the flush flag runs every
// queued request.
void SkinWithTransformFeedback(const GPUSkinningInfo& info);
// Deletes the shared fragment shader and every cached program and shader, and drops queued
// requests (their programs are gone).
void ReleaseSkinningPrograms();
// Drops the queued requests that name the object (a pose buffer or a buffer about to be deleted).
void DropSkinningRequestsUsing(const void* object);

size_t GetSkinningProgramCount();
size_t GetQueuedSkinningRequestCount();

// The start-up records of the program cache and the request queue.
void RegisterTransformFeedbackSkinningRecords();
