/*
 * Draws screen-space motion for one camera into a half-float texture and publishes that texture to
 * shaders. RenderMotionVectors drives it: it checks the preconditions, binds the target, draws the
 * camera's motion as a full-screen quad, then collects a record for each opaque object that needs
 * its own draw. The records live in a reference-counted loop object shared by the main thread, the
 * sort job and the device command, whose callback draws one range of them per scratch. Sorting has
 * to be finished before the main thread drops its reference, and the camera's view-projection is
 * stored last because the whole pass compares against the previous one.
 */
#include "Runtime/Lighting/MotionVectorLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/DynamicPropertySheet.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/DeferredTargets.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderLoopCommand.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Created on first use and kept between frames. Forgetting it just clears the pointer, and the
// next render then makes a new one.
Material* s_MotionVectorMaterial = nullptr;

constexpr uint32_t kMotionVectorShift = 10;
constexpr uint32_t kLastPositionDataFlag = 1u << 9;
constexpr int kDepthFormatNone = 0;
constexpr int kDepthFormat24Stencil = 2;
constexpr int kLinearData = 1;
constexpr int kTexDimension2D = 2;
constexpr int kMinRecordsPerScratch = 128;
// Absolute limit for each matrix element, not a distance: a translation change of 0.001 counts as
// movement, one of 0.000001 does not.
constexpr float kUnmovedTolerance = 1e-5f;

// Property ids looked up by name once. The initializer in Names() is positional, so the order of
// the fields and the order of the names must change together.
struct MotionNames
{
    int32_t hasLastPositionData, forceNoMotion, previousM, previousVP, nonJitteredVP, motionVectorDepthBias,
        motionVectorsTexture;
};

const MotionNames& Names()
{
    static const MotionNames names = {FastPropertyName::FromName("_HasLastPositionData"),
                                      FastPropertyName::FromName("_ForceNoMotion"),
                                      FastPropertyName::FromName("_PreviousM"),
                                      FastPropertyName::FromName("_PreviousVP"),
                                      FastPropertyName::FromName("_NonJitteredVP"),
                                      FastPropertyName::FromName("_MotionVectorDepthBias"),
                                      FastPropertyName::FromName("_CameraMotionVectorsTexture")};
    return names;
}

// The first motion-vector pass of a sub-shader, -1 for none.
int FindMotionVectorPass(const RuntimeSubShader& subShader)
{
    // A null sub-shader must be ruled out by the caller; one without passes falls through to -1.
    for (size_t i = 0; i < subShader.m_Passes.size(); ++i)
        if (subShader.m_Passes[i]->m_State.m_PassType == kPassMotionVectors)
            return int(i);
    return -1;
}

// One object to draw. The pointers are borrowed: the material is either the node's own or the
// built-in one, and the loop holds a reference to the built-in one alone.
struct MotionVectorObject
{
    const SharedMaterialData* material;
    Shader* shader;
    ShaderPass* pass;
    int32_t passIndex;
    // Index into the loop's copy of the objects, not into the nodes; the node is reached through
    // that object's nodeIndex.
    int32_t objectIndex;
    Matrix4x4f previousModel;
};

// Everything the sort job and the draw callback need, gathered by the main thread before either
// starts. Its lifetime follows the reference count, which is why the destructor is protected.
class MotionVectorRenderLoop : public GfxDeviceAsyncCommand::Arg
{
public:
    explicit MotionVectorRenderLoop(MemoryLabel label)
        : GfxDeviceAsyncCommand::Arg(label), objects(label), motionObjects(label)
    {
    }

    RenderLoopContext* context = nullptr;
    // A copy of the context's opaque objects. The records refer to it by index, so it must not be
    // reordered or shortened after they are built; the sort moves the records instead.
    dynamic_array<RenderObjectData> objects;
    dynamic_array<MotionVectorObject> motionObjects;
    // One reference, dropped with the loop.
    SharedMaterialData* material = nullptr;
    Matrix4x4f previousViewProjection;
    Matrix4x4f nonJitteredViewProjection;
    float depthBias = 0.0f;
    // Signalled by the sort job. It is both handed to the draw command and waited for on the main
    // thread.
    JobTicket sortFence;

protected:
    ~MotionVectorRenderLoop() override
    {
        if (material != nullptr)
            material->Release();
    }
};

// Orders by sorting key, render queue, coarse distance, static batch key, exact distance and
// secondary value. Each test applies only when the earlier ones tie.
bool CompareMotionVectorObjects(const MotionVectorRenderLoop& loop, const RenderNode* nodes,
                                const MotionVectorObject& ra, const MotionVectorObject& rb)
{
    const RenderObjectData& a = loop.objects[size_t(ra.objectIndex)];
    const RenderObjectData& b = loop.objects[size_t(rb.objectIndex)];
    if (a.sortingKey != b.sortingKey)
        return a.sortingKey < b.sortingKey;
    if (a.renderQueue != b.renderQueue)
        return a.renderQueue < b.renderQueue;
    // The bits are copied because reading a float through an integer pointer is undefined. The top
    // byte holds the sign and seven exponent bits, so it groups distances coarsely: 1.0 gives
    // 0x3F, while 2.0 and 3.0 both give 0x40. Thus 1.0 sorts before 2.0, but 2.0 against 3.0 is
    // left to the later tests.
    uint32_t da, db;
    std::memcpy(&da, &a.sortDistance, sizeof(da));
    std::memcpy(&db, &b.sortDistance, sizeof(db));
    if ((da >> 24) != (db >> 24))
        return (da >> 24) < (db >> 24);
    if (a.staticBatchKey != b.staticBatchKey)
        return a.staticBatchKey > b.staticBatchKey;
    if (a.sortDistance != b.sortDistance)
        return a.sortDistance > b.sortDistance;
    const uint16_t oa = GetSecondarySortValue(nodes[a.nodeIndex]), ob = GetSecondarySortValue(nodes[b.nodeIndex]);
    if (oa != ob)
        return oa > ob;
    // Object indices are unique among the records, so no two compare equal and the result doesn't
    // depend on std::sort, which is not stable.
    return ra.objectIndex < rb.objectIndex;
}

// Sorts in place on a job thread. It takes no reference to the loop, so the submitter must keep
// the loop alive until the fence is done.
void SortJob(void* userData)
{
    MotionVectorRenderLoop& loop = *static_cast<MotionVectorRenderLoop*>(userData);
    const RenderNode* nodes = loop.context->sharedData->visibleNodes.GetNodes().data();
    std::sort(loop.motionObjects.begin(), loop.motionObjects.end(),
              [&](const MotionVectorObject& a, const MotionVectorObject& b)
              { return CompareMotionVectorObjects(loop, nodes, a, b); });
}

// Draws one scratch's share of the sorted records. It treats the loop as read-only and changes
// just its own scratch, the pass state in it and the device.
void DrawMotionVectorRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    RenderLoopScratch& scratch = *static_cast<RenderLoopScratch*>(base);
    const MotionVectorRenderLoop& loop =
        *static_cast<const MotionVectorRenderLoop*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    GfxDevice& device = *scratch.device;
    ShaderPassState& passState = scratch.passState;
    const MotionNames& names = Names();
    const RenderNode* nodes = loop.context->sharedData->visibleNodes.GetNodes().data();
    RenderNodeBatcher batcher(&scratch, nodes, false, false, false);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    // The second bound guards against a range that reaches past the records.
    for (uint32_t i = scratch.range.first; i < scratch.range.end && i < loop.motionObjects.size(); ++i)
    {
        const MotionVectorObject& record = loop.motionObjects[i];
        const RenderObjectData& object = loop.objects[size_t(record.objectIndex)];
        const RenderNode& node = nodes[object.nodeIndex];
        // Draws already in the batcher go out first, because the LOD fade and scale sign set next
        // belong to this node alone.
        batcher.Flush();
        lodFade.Apply(node.lodFade);
        // A mirrored transform reverses the winding of its triangles, so the device is told for
        // each node.
        SetOddNegativeScaleSign(device, (node.transformType & kRenderNodeOddNegativeScale) != 0);
        // The draw's own values, which the batcher sends with it and forgets after.
        ShaderPropertySheet& values = batcher.GetPerDrawProperties();
        const float hasLastPosition[4] = {HasLastPositionData(node) ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f};
        // Mode 2 objects are still drawn, with 1 in x, instead of being skipped.
        const float forceNoMotion[4] = {GetMotionVectorMode(node) == kMotionVectorForceNone ? 1.0f : 0.0f, 0.0f, 0.0f,
                                        0.0f};
        const float depthBias[4] = {loop.depthBias, 0.0f, 0.0f, 0.0f};
        values.SetVector(names.hasLastPositionData, hasLastPosition, 0);
        values.SetVector(names.forceNoMotion, forceNoMotion, 0);
        values.SetVector(names.motionVectorDepthBias, depthBias, 0);
        values.SetMatrix(names.nonJitteredVP, &loop.nonJitteredViewProjection, 0);
        values.SetMatrix(names.previousVP, &loop.previousViewProjection, 0);
        // The previous matrix comes from the record and differs per object, unlike the two
        // view-projections above, which are the same for the whole loop.
        values.SetMatrix(names.previousM, &record.previousModel, 0);
        batcher.MarkPerDrawValues();
        batcher.DrawSingle(passState, *record.material, record.shader, *record.pass,
                           BatchDrawEntry{object.nodeIndex, object.subMesh}, nullptr);
    }
    // The flush inside the loop runs only ahead of the next record, so the last one needs its own.
    batcher.Flush();
}

// Folds three failures into null: no graphics settings, no shader set, and a shader that isn't
// supported.
Shader* MotionVectorShader()
{
    GraphicsSettings* settings = GetGraphicsSettings();
    Shader* shader =
        settings != nullptr ? settings->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader : nullptr;
    return shader != nullptr && shader->IsSupported() ? shader : nullptr;
}
} // namespace

// Flags of 0x800 shifted right by 10 give 2, the forced no-motion mode.
uint32_t GetMotionVectorMode(const RenderNode& node)
{
    return (node.settings.rendererFlags >> kMotionVectorShift) & 3u;
}

bool HasLastPositionData(const RenderNode& node)
{
    return (node.settings.rendererFlags & kLastPositionDataFlag) != 0;
}

// Mode 0 is tested first and so overrides a motion pass of the object's own and last-position
// data. The matrix comparison is left for objects that nothing else has decided, and one element
// beyond the tolerance is enough.
bool DrawsObjectMotion(const RenderNode& node, bool hasOwnMotionPass, bool hasLastPositionData)
{
    const uint32_t mode = GetMotionVectorMode(node);
    if (mode == kMotionVectorCamera)
        return false;
    if (mode == kMotionVectorForceNone || hasOwnMotionPass || hasLastPositionData)
        return true;
    for (int i = 0; i < 16; ++i)
        if (std::fabs(node.worldMatrix.m_Data[i] - node.previousWorldMatrix.m_Data[i]) > kUnmovedTolerance)
            return true;
    return false;
}

bool MotionVectorsSupported()
{
    return MotionVectorShader() != nullptr && GetGraphicsCaps().supportsRenderTextureFormat[kRenderTextureFormatRGHalf];
}

// Works on a copy of the projection, adjusted to the device's depth range and vertical flip before
// the multiplication. The current and previous matrices both come from here, so they stay
// comparable between frames.
Matrix4x4f ComputeNonJitteredViewProjection(const Camera& camera)
{
    Matrix4x4f projection = camera.GetNonJitteredProjectionMatrix();
    GfxDevice& device = GetGfxDevice();
    device.CalculateDeviceProjectionMatrix(projection, GetGraphicsCaps().usesMinusOneToOneDepth,
                                           device.GetInvertProjectionMatrix());
    return projection * camera.GetWorldToCameraMatrix();
}

void ForgetMotionVectorMaterial()
{
    s_MotionVectorMaterial = nullptr;
}

void RenderMotionVectors(RenderLoopContext& context, CullResults&)
{
    if (context.camera == nullptr || context.sharedData == nullptr)
        return;
    Camera& camera = *context.camera;
    const int32_t wanted = kDepthTextureModeDepth | kDepthTextureModeMotionVectors;
    // Both bits are required: a mode of 4 asks for motion vectors without depth and fails, as 4 &
    // 5 is not 5. MotionVectorsSupported also ensures that the shader fetched next isn't null.
    if ((camera.GetDepthTextureMode() & wanted) != wanted || !MotionVectorsSupported())
        return;
    Shader* shader = MotionVectorShader();
    const RuntimeSubShader* subShader = shader->GetActiveSubShader();
    // The camera's quad uses pass 1 or pass 2 by number, so fewer than three passes would put the
    // index out of range.
    if (subShader == nullptr || subShader->m_Passes.size() < 3)
        return;
    if (s_MotionVectorMaterial == nullptr)
        s_MotionVectorMaterial = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    else if (s_MotionVectorMaterial->GetShader() != shader)
        s_MotionVectorMaterial->SetShader(shader);
    Material& material = *s_MotionVectorMaterial;
    const int builtinPass = FindMotionVectorPass(*subShader);
    // This reference belongs to the function until the loop takes it over, so each return before
    // that has to release it.
    SharedMaterialData* builtinData = material.GetSharedMaterialDataRef();
    if (builtinPass < 0 || builtinData == nullptr)
    {
        if (builtinData != nullptr)
            builtinData->Release();
        return;
    }
    GfxDevice& device = GetGfxDevice();
    const MotionNames& names = Names();
    // Read before the end of the function replaces it with this frame's matrix.
    const Matrix4x4f previous = camera.GetPreviousViewProjection();
    const Matrix4x4f current = ComputeNonJitteredViewProjection(camera);

    // The target, with a depth buffer of its own unless the camera's target shares one.
    const CameraTarget cameraTarget = CaptureCameraTarget(device, camera, context.pixelRect);
    RenderTexture* target = camera.GetTargetTexture();
    // True without a target texture or with a depth format of 2 or more. For a lower format the
    // motion texture is made without depth and the camera's depth surface is bound beside it.
    const bool ownDepth = target == nullptr || target->GetDepthFormat() >= kDepthFormat24Stencil;
    DeferredTextures textures;
    RenderTexture* motion = textures.Acquire(kBuiltinTextureMotionVectors, cameraTarget.width, cameraTarget.height,
                                             ownDepth ? kDepthFormat24Stencil : kDepthFormatNone,
                                             kRenderTextureFormatRGHalf, kLinearData, "Motion Vectors");
    if (motion == nullptr)
    {
        builtinData->Release();
        return;
    }
    RenderSurfaceBase* color = motion->GetColorSurface();
    BindDeferredSurfaces(1, &color, ownDepth ? motion->GetDepthSurface() : cameraTarget.depth, motion);
    // A depth buffer of its own starts empty for the objects' depth tests.
    if (ownDepth)
    {
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        // Colour isn't among the clear flags, so the zero array has no effect on it. A depth of 1
        // is the far end.
        device.Clear(kGfxClearDepth | kGfxClearStencil, zero, 1.0f, 0);
    }

    // The camera's motion over every pixel of its viewport; the objects then draw under the
    // render state as it was.
    ShaderPassState* passState = GetGlobalShaderPassState();
    // Without a global pass state both the camera's quad and the publishing of the texture are
    // skipped, but the objects are still drawn.
    if (passState != nullptr)
    {
        GraphicsStateSnapshot saved;
        SaveGraphicsState(saved);
        SetViewportFromRect(context.pixelRect);
        material.SetMatrix(names.nonJitteredVP, current);
        material.SetMatrix(names.previousVP, previous);
        material.SetPass(ownDepth ? 2 : 1, *passState, 0);
        DrawDeferredFullScreenQuad(camera);
        RestoreGraphicsState(saved, *passState);
    }

    // The objects that move, are forced still or draw their own motion.
    MotionVectorRenderLoop* loop = VIREL_NEW(MotionVectorRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
    loop->context = &context;
    // The reference moves to the loop here, and its destructor releases it. Releasing it again in
    // this function would drop it twice.
    loop->material = builtinData;
    loop->previousViewProjection = previous;
    loop->nonJitteredViewProjection = current;
    const BuildSettings* build = GetBuildSettings();
    loop->depthBias = build != nullptr && build->m_EnableDynamicBatching ? -0.001f : 0.0f;
    loop->objects.assign(context.opaqueObjects.begin(), context.opaqueObjects.end());
    const RenderNode* nodes = context.sharedData->visibleNodes.GetNodes().data();
    for (size_t i = 0; i < loop->objects.size(); ++i)
    {
        const RenderObjectData& object = loop->objects[i];
        const RenderNode& node = nodes[object.nodeIndex];
        const SharedMaterialData* own = node.materials[object.materialIndex].sharedData;
        const RuntimeSubShader* ownSubShader = object.shader != nullptr ? object.shader->GetActiveSubShader() : nullptr;
        const int ownPass = ownSubShader != nullptr ? FindMotionVectorPass(*ownSubShader) : -1;
        // Skipped objects keep the motion that the camera's quad has already written to their
        // pixels.
        if (!DrawsObjectMotion(node, ownPass >= 0, HasLastPositionData(node)))
            continue;
        MotionVectorObject record;
        record.objectIndex = int32_t(i);
        record.previousModel = node.previousWorldMatrix;
        // An object with its own pass but no material data falls back to the built-in pass.
        // Material, shader and pass are always taken from the same side, since the pass belongs to
        // that shader.
        if (ownPass >= 0 && own != nullptr)
        {
            record.material = own;
            record.shader = object.shader;
            record.pass = ownSubShader->m_Passes[size_t(ownPass)];
            record.passIndex = ownPass;
        }
        else
        {
            record.material = builtinData;
            record.shader = shader;
            record.pass = subShader->m_Passes[size_t(builtinPass)];
            record.passIndex = builtinPass;
        }
        loop->motionObjects.push_back(record);
    }
    // The job sorts the array in place, so no record may be added from here on.
    SubmitJob(loop->sortFence, &SortJob, loop);
    // Can be read while the job runs, because sorting moves records without changing their number.
    const uint32_t count = uint32_t(loop->motionObjects.size());
    dynamic_array<RenderLoopItemRange> ranges(kMemTempAlloc);
    // At least one worker is assumed, so a worker count of zero still gives a usable split.
    BuildRenderLoopRanges(count, std::max(1, GetJobWorkerCount()), kMinRecordsPerScratch, ranges);
    dynamic_array<RenderLoopScratch*> scratches(kMemTempAlloc);
    for (const RenderLoopItemRange& range : ranges)
        scratches.push_back(VIREL_NEW(RenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, context, range));
    // The command drops one reference; this one keeps the loop until its sort is waited for.
    loop->AddRef();
    RunRenderLoopCommand(device, &DrawMotionVectorRange, scratches.data(), int(scratches.size()), loop,
                         loop->sortFence);
    // The job holds a bare pointer to the loop. Dropping this reference before the sort ends could
    // free the array under it.
    WaitForJobTicket(loop->sortFence);
    device.ReleaseAsyncCommandArg(loop);

    // Puts the camera's own surfaces back, so that later drawing doesn't land in the motion
    // texture.
    BindDeferredSurfaces(1, &cameraTarget.color, cameraTarget.depth, cameraTarget.texture);
    if (passState != nullptr)
        passState->GetProperties().SetTextureFromID(names.motionVectorsTexture, motion->GetTextureID(), kTexDimension2D,
                                                    0);
    // The current matrix has to be set before it is stored as the previous one; reversed, the next
    // frame would measure motion from an older matrix.
    camera.SetCurrentViewProjection(current);
    camera.StorePreviousViewProjection();
}
