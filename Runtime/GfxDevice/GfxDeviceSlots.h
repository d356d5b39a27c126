/*
 * Supplies two X-macro tables that generate code only where another source passes in a macro
 * taking the seven columns. Each parameter list and argument list is wrapped in parentheses so
 * that its commas stay inside one macro argument. Entries have no separator between them, so the
 * expanding macro must add its own semicolon or comma. Slot numbers run without gaps through both
 * tables, while command ids follow their own order: slot 18 uses 10015 and slot 19 uses 10013.
 * Remarks inside a table must be block comments, since a line comment would swallow the continued
 * lines after it.
 */
#pragma once
// The graphics device's operations, written once, in their fixed slot order. Every place that
// must list them (the interface classes, the recording device, the slot-order check, and the
// render thread's client and worker) expands this list, so the copies cannot drift.
//
// X(slot, name, result, (parameters), (argument names), base kind, command id)
//   base kind  Body: the base class implements it; NoOp: the base does nothing and answers
//              nothing or zero; Required: every concrete device supplies it; Destructor: the
//              two destructor slots, which C++ declares as the one virtual destructor.
//   command id the render-thread command the client writes for the call, 0 when the client
//              answers itself or forwards the call synchronously.
//
// The render-target and render-pass slots (246-249) carry an Impl suffix: callers use the checked
// entry points of the same names without it (GfxDevice::SetRenderTargets, ...), which validate
// the request and keep the pass bookkeeping before they reach the slot.
//
// VIREL_GFX_DEVICE_SLOTS lists the slots of GfxDevice (0-249); VIREL_GFX_THREADABLE_SLOTS the
// ones GfxThreadableDevice adds (250-252).

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// clang-format off
#define VIREL_GFX_DEVICE_SLOTS(X) \
    /* Lifetime, invalidation and plug-in hooks */ \
    X(0, ~GfxDevice, void, (), (), Destructor, 0) \
    X(1, DeletingDestructor, void, (), (), Destructor, 0) \
    X(2, InvalidateState, void, (), (), Body, 10001) \
    X(3, BeforePluginCallback, void, (), (), Body, 0) \
    X(4, AfterPluginCallback, void, (), (), Body, 0) \
    X(5, GetContextLevel, int, (), (), NoOp, 0) \
    X(6, SetActiveTier, void, (int tier), (tier), Body, 0) \
    X(7, SetMaxBufferedFrames, void, (int frames), (frames), Body, 10002) \
    X(8, Clear, void, (uint32_t clearFlags, const float color[4], float depth, int stencil), (clearFlags, color, depth, stencil), Required, 10003) \
    X(9, SetInvertProjectionMatrix, void, (bool enable), (enable), Body, 10006) \
    X(10, BlendBarrier, void, (), (), NoOp, 10007) \
    X(11, GetRenderJobCount, int, (int nodeCount), (nodeCount), Body, 0) \
    X(12, GetMinRenderNodesPerJob, int, (), (), Body, 0) \
    /* Pipeline state */ \
    X(13, CreateBlendState, const CachedBlendState*, (const BlendStateDesc& desc), (desc), Required, 10008) \
    X(14, CreateDepthState, const CachedDepthState*, (const DepthStateDesc& desc), (desc), Required, 10009) \
    X(15, CreateStencilState, const CachedStencilState*, (const StencilStateDesc& desc), (desc), Required, 10010) \
    X(16, CreateRasterState, const CachedRasterState*, (const RasterStateDesc& desc), (desc), Required, 10011) \
    X(17, SetBlendState, void, (const CachedBlendState* state), (state), Required, 10012) \
    X(18, SetRasterState, void, (const CachedRasterState* state), (state), Required, 10015) \
    X(19, SetDepthState, void, (const CachedDepthState* state), (state), Required, 10013) \
    X(20, SetStencilState, void, (const CachedStencilState* state, int stencilRef), (state, stencilRef), Required, 10014) \
    X(21, SetStencilRefWithoutState, void, (int stencilRef), (stencilRef), Body, 0) \
    X(22, SetSRGBWrite, void, (bool enable), (enable), Required, 10016) \
    X(23, GetSRGBWrite, bool, (), (), Required, 0) \
    X(24, SetUserBackfaceMode, void, (bool enable), (enable), Required, 10004) \
    X(25, SetForceCullMode, void, (int cullMode), (cullMode), Required, 10005) \
    X(26, SetWireframe, void, (bool enable), (enable), Required, 10112) \
    X(27, GetWireframe, bool, (), (), Required, 0) \
    /* Matrices and stereo */ \
    X(28, SetWorldMatrixAndType, void, (const Matrix4x4f& matrix, int transformType), (matrix, transformType), Body, 0) \
    X(29, SetWorldMatrix, void, (const Matrix4x4f& matrix), (matrix), Body, 10017) \
    X(30, SetViewMatrix, void, (const Matrix4x4f& matrix), (matrix), Body, 10018) \
    X(31, SetProjectionMatrix, void, (const Matrix4x4f& matrix), (matrix), Body, 10019) \
    X(32, UpdateViewProjectionMatrix, void, (), (), Body, 10020) \
    X(33, RecalculateStereoMatrices, void, (int eye), (eye), Body, 10022) \
    X(34, SetStereoMatrix, void, (int eye, int type, const Matrix4x4f& matrix), (eye, type, matrix), Body, 10021) \
    X(35, GetStereoMatrix, void, (int eye, int type, Matrix4x4f& out), (eye, type, out), Body, 0) \
    X(36, SetStereoViewport, void, (int eye, const RectInt& rect), (eye, rect), Body, 10028) \
    X(37, SetStereoScissorRects, void, (const RectInt rects[2]), (rects), Body, 10029) \
    X(38, SetupStereoConstantBuffers, void, (int leftBufferName, int rightBufferName, int sharedBufferName, int size), (leftBufferName, rightBufferName, sharedBufferName, size), NoOp, 10040) \
    X(39, SetStereoActiveEye, void, (int eye), (eye), Body, 10023) \
    X(40, SaveStereoMatrices, void, (), (), Body, 10024) \
    X(41, RestoreStereoMatrices, void, (), (), Body, 10025) \
    X(42, GetWorldViewMatrix, const Matrix4x4f&, (), (), Body, 0) \
    X(43, GetWorldMatrix, const Matrix4x4f&, (), (), Body, 0) \
    X(44, GetViewMatrix, const Matrix4x4f&, (), (), Body, 0) \
    X(45, GetProjectionMatrix, const Matrix4x4f&, (), (), Body, 0) \
    X(46, GetDeviceProjectionMatrix, const Matrix4x4f&, (), (), Body, 0) \
    X(47, CalculateDeviceProjectionMatrix, void, (Matrix4x4f& matrix, bool glClipSpace, bool invertY), (matrix, glClipSpace, invertY), Body, 0) \
    /* Winding, viewport, scissor, textures and shader parameters */ \
    X(48, SetInvertWinding, void, (bool invert), (invert), Required, 10026) \
    X(49, SetViewport, void, (const RectInt& rect), (rect), Required, 10027) \
    X(50, GetViewport, RectInt, (), (), Required, 0) \
    X(51, GetNonStereoViewport, RectInt, (), (), Body, 0) \
    X(52, SetScissorRect, void, (const RectInt& rect), (rect), Required, 10030) \
    X(53, DisableScissor, void, (), (), Required, 10031) \
    X(54, IsScissorEnabled, bool, (), (), Required, 0) \
    X(55, GetScissorRect, RectInt, (), (), Required, 0) \
    X(56, SetTextures, void, (int shaderStage, int count, const GfxTextureBinding* textures), (shaderStage, count, textures), Required, 10032) \
    X(57, SetSamplers, void, (int shaderStage, int count, const uint64_t* samplers), (shaderStage, count, samplers), NoOp, 10033) \
    X(58, SetTextureParams, void, (TextureHandle texture, const GfxTextureParams& params), (texture, params), Required, 10034) \
    X(59, ApplyShaderProperties, void, (const ShaderPropertySheet& properties), (properties), Required, 10035) \
    X(60, ApplySharedShaderProperties, void, (const ShaderPropertySheet* properties), (properties), Body, 10036) \
    /* GPU programs, buffers and draws */ \
    X(61, CreateGpuProgram, GpuProgram*, (int programType, const core::string& source, GpuProgramCreationOutput& output), (programType, source, output), Required, 10185) \
    X(62, SetShadersMainThread, void, (const GfxShaderPrograms& programs, const ShaderPropertySheet& properties, const GfxPassParameters& passParameters), (programs, properties, passParameters), Required, 10037) \
    X(63, IsShaderStageActive, bool, (int stage), (stage), Required, 0) \
    X(64, DestroySubProgram, void, (ShaderSubProgram* subProgram), (subProgram), Required, 10038) \
    X(65, DestroyGpuProgram, void, (GpuProgram* program), (program), Body, 10175) \
    X(66, UpdateConstantBuffer, void, (int bufferName, int size, const void* data), (bufferName, size, data), NoOp, 10039) \
    X(67, CreateBuffer, GfxBuffer*, (const GfxBufferDesc& desc, const void* initialData, int flags), (desc, initialData, flags), Required, 10114) \
    X(68, UpdateBuffer, void, (GfxBuffer* buffer, const void* data, int flags), (buffer, data, flags), Required, 10116) \
    X(69, BeginBufferWrite, void*, (GfxBuffer* buffer, size_t offset, size_t size), (buffer, offset, size), Required, 0) \
    X(70, EndBufferWrite, void, (GfxBuffer* buffer, size_t bytesWritten), (buffer, bytesWritten), Required, 10117) \
    X(71, DeleteBuffer, void, (GfxBuffer* buffer), (buffer), Required, 10115) \
    X(72, GetVertexDeclaration, VertexDeclaration*, (const VertexChannelLayout& layout), (layout), NoOp, 0) \
    X(73, DrawBuffers, void, (GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount, const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration, uint32_t channelMask), (indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask), NoOp, 10119) \
    X(74, DrawBuffersIndirect, void, (GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount, VertexDeclaration* declaration, uint32_t channelMask, int topology, ComputeBufferHandle argumentsBuffer, uint32_t argumentsOffset), (indexBuffer, streams, streamCount, declaration, channelMask, topology, argumentsBuffer, argumentsOffset), NoOp, 10120) \
    /* Geometry jobs, render jobs, dynamic batching and shared data */ \
    X(75, ScheduleGeometryJobs, void, (GeometryJobFunc jobFunction, const GeometryJobInstruction* instructions, int count), (jobFunction, instructions, count), Body, 10043) \
    X(76, ScheduleDynamicVBOGeometryJobs, void, (DynamicVBOGeometryJobFunc jobFunction, GeometryJobFunc combineFunction, JobTicket* ticketHook, void* userData, int count, int topology, DynamicVBOChunkHandle& chunk), (jobFunction, combineFunction, ticketHook, userData, count, topology, chunk), Body, 10044) \
    X(77, SyncGeometryJob, void, (uint32_t jobHandle), (jobHandle), Body, 10042) \
    X(78, SyncAllGeometryJobs, void, (), (), Body, 10041) \
    X(79, WaitForRecordedRenderJobs, void, (), (), Body, 0) \
    X(80, BeginDynamicBatching, void, (uint32_t shaderChannels, uint32_t channelMask, uint32_t stride, VertexDeclaration* declaration, uint32_t maxVertices, uint32_t maxIndices, int topology), (shaderChannels, channelMask, stride, declaration, maxVertices, maxIndices, topology), Body, 10046) \
    X(81, DynamicBatchMesh, void, (const Matrix4x4f& matrix, const VertexDataDescription& vertices, uint32_t firstVertex, uint32_t vertexCount, const uint16_t* indices, uint32_t indexCount, uint32_t flags, uint32_t color), (matrix, vertices, firstVertex, vertexCount, indices, indexCount, flags, color), Body, 10047) \
    X(82, EndDynamicBatching, void, (int transformType), (transformType), Body, 10048) \
    X(83, RecordSetPassCall, void, (), (), Body, 10049) \
    X(84, ReleaseSharedMeshContents, void, (GfxSharedMeshContents* contents), (contents), Body, 10050) \
    X(85, ReleaseSharedTextureData, void, (SharedTextureData* data), (data), Body, 10051) \
    X(86, ReleaseAsyncCommandArg, void, (GfxDeviceAsyncCommand::Arg* arg), (arg), Body, 10052) \
    /* GPU skinning */ \
    X(87, CreateGPUSkinPoseBuffer, GPUSkinPoseBuffer*, (), (), NoOp, 10053) \
    X(88, DeleteGPUSkinPoseBuffer, void, (GPUSkinPoseBuffer* poseBuffer), (poseBuffer), NoOp, 10054) \
    X(89, UpdateSkinPoseBuffer, void, (GPUSkinPoseBuffer* poseBuffer, SkinningJobRecord* record), (poseBuffer, record), NoOp, 10055) \
    X(90, SkinOnGPU, void, (const GPUSkinningInfo& info), (info), NoOp, 10056) \
    X(91, SkinOnGPUWithComputeShader, void, (ComputeBufferHandle sourceVertices, ComputeBufferHandle skinWeights, ComputeBufferHandle bones, ComputeBufferHandle destination, int vertexCount, int bonesPerVertex, uint32_t channelMask), (sourceVertices, skinWeights, bones, destination, vertexCount, bonesPerVertex, channelMask), Body, 0) \
    X(92, UpdateSkinBonesForCompute, void, (ComputeBufferHandle boneBuffer, SkinningJobRecord* record), (boneBuffer, record), Body, 10057) \
    /* Render surfaces */ \
    X(93, CreateRenderColorSurface, RenderSurfaceBase*, (TextureHandle texture, int width, int height, int samples, int depth, int dimension, int colorFormat, uint32_t createFlags), (texture, width, height, samples, depth, dimension, colorFormat, createFlags), Body, 0) \
    X(94, CreateRenderDepthSurface, RenderSurfaceBase*, (TextureHandle texture, int width, int height, int samples, int depth, int dimension, int depthFormat, uint32_t createFlags), (texture, width, height, samples, depth, dimension, depthFormat, createFlags), Body, 0) \
    X(95, DestroyRenderSurface, void, (RenderSurfaceBase*& surface), (surface), Body, 0) \
    X(96, ResolveColorSurface, void, (RenderSurfaceBase* source, RenderSurfaceBase* destination), (source, destination), Required, 10068) \
    X(97, ResolveDepthIntoTexture, void, (RenderSurfaceBase* color, RenderSurfaceBase* depth), (color, depth), NoOp, 10069) \
    X(98, DiscardContents, void, (RenderSurfaceBase*& surface), (surface), Required, 10066) \
    X(99, ResetActiveRenderTargetUsage, void, (), (), NoOp, 0) \
    X(100, ResetRenderTargetUsage, void, (RenderSurfaceBase* surface), (surface), NoOp, 0) \
    X(101, GetActiveRenderColorSurface, RenderSurfaceBase*, (int index), (index), Required, 0) \
    X(102, GetActiveRenderDepthSurface, RenderSurfaceBase*, (), (), Required, 0) \
    X(103, GetActiveRenderTargetCount, int, (), (), Required, 0) \
    X(104, GetActiveRenderTargets, int, (RenderSurfaceBase** colors, RenderSurfaceBase*& depth), (colors, depth), Body, 0) \
    X(105, GetCurrentTargetWidth, int, (), (), Body, 0) \
    X(106, GetCurrentTargetHeight, int, (), (), Body, 0) \
    X(107, IsCurrentTargetBackBuffer, bool, (), (), Body, 0) \
    X(108, GetBackBufferColorSurface, RenderSurfaceBase*, (), (), Body, 0) \
    X(109, GetBackBufferDepthSurface, RenderSurfaceBase*, (), (), Body, 0) \
    X(110, SetBackBufferSurfaces, void, (RenderSurfaceBase* color, RenderSurfaceBase* depth), (color, depth), Body, 10070) \
    X(111, GetRenderSurfaceRecordSize, int, (bool color), (color), Required, 0) \
    X(112, AllocRenderSurface, RenderSurfaceBase*, (bool color), (color), Body, 10134) \
    X(113, DeallocRenderSurface, void, (RenderSurfaceBase* surface), (surface), Body, 10136) \
    X(114, CreateColorSurfaceBacking, bool, (RenderSurfaceBase* surface, int colorFormat), (surface, colorFormat), Required, 10058) \
    X(115, CreateDepthSurfaceBacking, bool, (RenderSurfaceBase* surface, int depthFormat), (surface, depthFormat), Required, 10059) \
    X(116, ReleaseColorSurfaceHint, void, (RenderSurfaceBase* surface, int value), (surface, value), NoOp, 10060) \
    X(117, ReleaseDepthSurfaceHint, void, (RenderSurfaceBase* surface, int value), (surface, value), NoOp, 10061) \
    X(118, AcquireColorSurfaceHint, void, (RenderSurfaceBase* surface, int a, int b, int c, float d), (surface, a, b, c, d), NoOp, 10062) \
    X(119, AcquireDepthSurfaceHint, void, (RenderSurfaceBase* surface, int depthOrStencil, int a, int b, int c, float d), (surface, depthOrStencil, a, b, c, d), NoOp, 10063) \
    X(120, DestroyRenderSurfaceBacking, void, (RenderSurfaceBase* surface), (surface), Required, 10065) \
    X(121, CopyRenderSurfaceDesc, void, (RenderSurfaceBase* destination, const RenderSurfaceBase* source), (destination, source), Body, 10135) \
    X(122, AliasRenderSurface, void, (RenderSurfaceBase* copy, TextureHandle sourceTexture), (copy, sourceTexture), NoOp, 10064) \
    X(123, IsRenderTargetSizeSupported, bool, (int width, int height), (width, height), Body, 0) \
    X(124, SetRenderSurfaceBackendValue, void, (RenderSurfaceBase* surface, int value), (surface, value), NoOp, 10071) \
    /* Textures */ \
    X(125, CreateTextureID, TextureHandle, (), (), Body, 0) \
    X(126, FreeTextureID, void, (TextureHandle texture), (texture), NoOp, 0) \
    X(127, RegisterNativeTexture, void, (TextureHandle texture, void* nativeTexture, int dimension), (texture, nativeTexture, dimension), Body, 10073) \
    X(128, UnregisterNativeTexture, void, (TextureHandle texture), (texture), Body, 10074) \
    X(129, UploadTexture2D, void, (TextureHandle texture, int dimension, const uint8_t* data, int dataSize, int width, int height, int format, int mipCount, uint32_t uploadFlags, int colorSpace), (texture, dimension, data, dataSize, width, height, format, mipCount, uploadFlags, colorSpace), Required, 10075) \
    X(130, UploadTextureSubData2D, void, (TextureHandle texture, const uint8_t* data, int dataSize, int mipLevel, int x, int y, int width, int height, int format), (texture, data, dataSize, mipLevel, x, y, width, height, format), Required, 10076) \
    X(131, UploadTextureCube, void, (TextureHandle texture, const uint8_t* data, int dataSize, int faceDataSize, int size, int format, int mipCount, uint32_t uploadFlags, int colorSpace), (texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags, colorSpace), Required, 10077) \
    X(132, UploadTexture3D, void, (TextureHandle texture, const uint8_t* data, int dataSize, int width, int height, int depth, int format, int mipCount, uint32_t uploadFlags), (texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags), Required, 10078) \
    X(133, DeleteTexture, void, (TextureHandle texture), (texture), Required, 10081) \
    X(134, UploadTexture2DArray, void, (TextureHandle texture, const uint8_t* data, int elementSize, int width, int height, int elementCount, int format, int mipCount, uint32_t uploadFlags), (texture, data, elementSize, width, height, elementCount, format, mipCount, uploadFlags), NoOp, 10079) \
    X(135, UploadTextureCubeArray, void, (TextureHandle texture, const uint8_t* data, int elementSize, int size, int cubeCount, int format, int mipCount, uint32_t uploadFlags), (texture, data, elementSize, size, cubeCount, format, mipCount, uploadFlags), NoOp, 10080) \
    X(136, GenerateMips, void, (RenderSurfaceBase* color), (color), NoOp, 10072) \
    X(137, CopyTexture, void, (TextureHandle source, TextureHandle destination), (source, destination), NoOp, 10084) \
    X(138, CopyTextureElement, void, (TextureHandle source, int sourceElement, int sourceMip, int sourceExtra, TextureHandle destination, int destinationElement, int destinationMip, int destinationExtra), (source, sourceElement, sourceMip, sourceExtra, destination, destinationElement, destinationMip, destinationExtra), NoOp, 10085) \
    X(139, CopyTextureRegion, void, (TextureHandle source, int sourceElement, int sourceMip, int sourceExtra, int sourceX, int sourceY, int width, int height, TextureHandle destination, int destinationElement, int destinationMip, int destinationExtra, int destinationX, int destinationY), (source, sourceElement, sourceMip, sourceExtra, sourceX, sourceY, width, height, destination, destinationElement, destinationMip, destinationExtra, destinationX, destinationY), NoOp, 10086) \
    X(140, CreateSparseTexture, SparseTextureInfo, (TextureHandle texture, int width, int height, int format, int mipCount), (texture, width, height, format, mipCount), Body, 10082) \
    X(141, UpdateSparseTextureTile, void, (TextureHandle texture, int tileX, int tileY, int mip, const uint8_t* data, int dataSize, int value), (texture, tileX, tileY, mip, data, dataSize, value), NoOp, 10083) \
    /* Frames, validity, fences and thread ownership */ \
    X(142, GetPresentTiming, int, (), (), Required, 0) \
    X(143, OnRenderJobsCompleted, void, (), (), NoOp, 0) \
    X(144, BeginFrame, void, (), (), Required, 10087) \
    X(145, EndFrame, void, (), (), Required, 10088) \
    X(146, PresentToScreen, void, (), (), Required, 0) \
    X(147, PresentFrameWithArgument, void, (int argument), (argument), Body, 10089) \
    X(148, AdvanceDynamicVBOFrame, void, (int frameIndex), (frameIndex), Body, 10123) \
    X(149, IsValidState, bool, (), (), Required, 0) \
    X(150, HandleInvalidState, bool, (), (), Body, 0) \
    X(151, RealDeviceHook, void, (), (), NoOp, 0) \
    X(152, Flush, void, (), (), NoOp, 10091) \
    X(153, FinishRendering, void, (), (), Required, 10092) \
    X(154, InsertCPUFence, uint32_t, (), (), NoOp, 10093) \
    X(155, GetNextCPUFence, uint32_t, (), (), NoOp, 0) \
    X(156, WaitOnCPUFence, void, (uint32_t fence), (fence), NoOp, 0) \
    X(157, AcquireThreadOwnership, void, (), (), NoOp, 10138) \
    X(158, ReleaseThreadOwnership, void, (), (), NoOp, 10137) \
    /* Immediate mode, read-back and draw hooks */ \
    X(159, AddImmediateVertex, void, (float x, float y, float z), (x, y, z), Body, 10094) \
    X(160, SetImmediateNormal, void, (float x, float y, float z), (x, y, z), Body, 10095) \
    X(161, SetImmediateColor, void, (float r, float g, float b, float a), (r, g, b, a), Body, 10096) \
    X(162, SetImmediateTexCoordAll, void, (float x, float y, float z), (x, y, z), Body, 10097) \
    X(163, SetImmediateTexCoord, void, (int unit, float x, float y, float z), (unit, x, y, z), Body, 10098) \
    X(164, BeginImmediate, void, (int topology, int channelMask), (topology, channelMask), Body, 10099) \
    X(165, EndImmediate, void, (), (), Body, 10100) \
    X(166, CaptureScreenshot, bool, (int x, int y, int width, int height, uint8_t* rgba), (x, y, width, height, rgba), Required, 10101) \
    X(167, ReadbackImage, bool, (ImageRef& image, int x, int y, int width, int height, int destinationX, int destinationY), (image, x, y, width, height, destinationX, destinationY), Required, 10102) \
    X(168, GrabIntoRenderTexture, void, (RenderSurfaceBase* color, RenderSurfaceBase* depth, int x, int y, int width, int height), (color, depth, x, y, width, height), Required, 10103) \
    X(169, BeforeDrawCall, void, (), (), Required, 0) \
    X(170, AfterDrawCall, void, (), (), NoOp, 0) \
    X(171, SetDisplaySurface, void, (GfxDisplaySurface* surface), (surface), NoOp, 10104) \
    /* Statistics, depth bias, debug names, batching and compute hooks */ \
    X(172, ResetFrameStats, void, (), (), Body, 10105) \
    X(173, BeginFrameStats, void, (), (), Body, 10106) \
    X(174, EndFrameStats, void, (), (), Body, 10107) \
    X(175, SaveFrameStats, void, (), (), Body, 10108) \
    X(176, RestoreFrameStats, void, (), (), Body, 10109) \
    X(177, SynchronizeFrameStats, void, (), (), NoOp, 10110) \
    X(178, SetGlobalDepthBias, void, (float bias, float slopeBias), (bias, slopeBias), Body, 10111) \
    X(179, GetGlobalDepthBias, void, (float& bias, float& slopeBias), (bias, slopeBias), Body, 0) \
    X(180, SetTextureDebugName, void, (TextureHandle texture, const char* name), (texture, name), NoOp, 10186) \
    X(181, SetRenderSurfaceDebugName, void, (RenderSurfaceBase* surface, const char* name), (surface, name), NoOp, 10187) \
    X(182, SetBufferDebugName, void, (GfxBuffer* buffer, const char* name), (buffer, name), NoOp, 10188) \
    X(183, SetGpuProgramDebugName, void, (GpuProgram* program, const char* name), (program, name), NoOp, 10189) \
    X(184, SetOtherDebugName, void, (void* object, const char* name), (object, name), NoOp, 10190) \
    X(185, SetBatchingMode, void, (int mode), (mode), NoOp, 0) \
    X(186, NotifyComputeDispatch, void, (ComputeShader* shader, int kernel, int x, int y, int z), (shader, kernel, x, y, z), NoOp, 0) \
    X(187, ReloadResources, void, (), (), Required, 0) \
    /* Defaults, native access and plug-in events */ \
    X(188, GetDefaultRenderTextureFormat, int, (), (), NoOp, 0) \
    X(189, GetDefaultHDRRenderTextureFormat, int, (), (), Body, 0) \
    X(190, GetNativeGfxDevice, void*, (), (), NoOp, 0) \
    X(191, GetNativeTexturePointer, void*, (TextureHandle texture), (texture), NoOp, 0) \
    X(192, GetNativeVertexBufferPointer, void*, (GfxBuffer* buffer), (buffer), NoOp, 0) \
    X(193, GetNativeIndexBufferPointer, void*, (GfxBuffer* buffer), (buffer), NoOp, 0) \
    X(194, GetNativeComputeBufferPointer, void*, (ComputeBufferHandle buffer), (buffer), NoOp, 0) \
    X(195, GetRealRenderSurface, RenderSurfaceBase*, (RenderSurfaceBase* surface), (surface), Body, 0) \
    X(196, IssuePluginEventAndData, void, (GfxPluginEventFunc callback, int eventId, void* data, size_t dataSize), (callback, eventId, data, dataSize), Body, 10151) \
    X(197, IssuePluginEvent, void, (GfxPluginEventFunc callback, const void* parameterBlock), (callback, parameterBlock), Body, 10150) \
    X(198, IssuePluginCustomTextureUpdate, void, (GfxPluginEventFunc callback, GfxPluginTextureUpdateParams& params), (callback, params), NoOp, 10149) \
    X(199, IssuePluginEventToAllPlugins, void, (int eventId), (eventId), Body, 10148) \
    X(200, RunPluginCallback, void, (GfxPluginCallbackFunc callback, int32_t userData), (callback, userData), Body, 10152) \
    /* Compute */ \
    X(201, CreateComputeBufferID, ComputeBufferHandle, (), (), Body, 0) \
    X(202, FreeComputeBufferID, void, (ComputeBufferHandle buffer), (buffer), NoOp, 0) \
    X(203, SetComputeBufferData, void, (ComputeBufferHandle buffer, const void* data, size_t size, size_t offset), (buffer, data, size, offset), NoOp, 10153) \
    X(204, GetComputeBufferData, void, (ComputeBufferHandle buffer, void* destination, size_t size, size_t offset), (buffer, destination, size, offset), NoOp, 10154) \
    X(205, SetComputeBufferCounterValue, void, (ComputeBufferHandle buffer, uint32_t value), (buffer, value), NoOp, 10155) \
    X(206, CopyComputeBufferCount, void, (ComputeBufferHandle source, ComputeBufferHandle destination, uint32_t destinationOffset), (source, destination, destinationOffset), NoOp, 10156) \
    X(207, SetRandomWriteTargetTexture, void, (int index, TextureHandle texture), (index, texture), NoOp, 10157) \
    X(208, SetRandomWriteTargetBuffer, void, (int index, ComputeBufferHandle buffer), (index, buffer), NoOp, 10158) \
    X(209, ClearRandomWriteTargets, void, (), (), NoOp, 10159) \
    X(210, HasRandomWriteTargets, bool, (), (), NoOp, 0) \
    X(211, CreateComputeProgram, ComputeProgram*, (const uint8_t* code, size_t size), (code, size), NoOp, 10160) \
    X(212, DestroyComputeProgram, void, (ComputeProgram* program), (program), NoOp, 10161) \
    X(213, ReflectComputeProgram, void, (ComputeProgram* program, ComputeProgramParamDesc& params, ComputeProgramReflection& output, bool keepExisting), (program, params, output, keepExisting), NoOp, 10162) \
    X(214, CreateComputeConstantBuffers, void, (int count, const uint32_t* sizes, ComputeBufferHandle* outBuffers), (count, sizes, outBuffers), NoOp, 10163) \
    X(215, DestroyComputeConstantBuffers, void, (int count, ComputeBufferHandle* buffers), (count, buffers), NoOp, 10164) \
    X(216, SetComputeUniform, void, (ComputeProgram* program, const ComputeProgramParam& param, int byteSize, const void* data), (program, param, byteSize, data), NoOp, 10174) \
    X(217, UpdateComputeConstantBuffers, void, (int count, ComputeBufferHandle* buffers, uint32_t dirtyMask, const uint8_t* data, const uint32_t* sizes, const uint32_t* offsets, const int* bindings), (count, buffers, dirtyMask, data, sizes, offsets, bindings), NoOp, 10165) \
    X(218, SetComputeResources, void, (const ComputeTextureBindings& textures, const ComputeBufferBindings& buffers, const ComputeRandomWriteBindings& randomWrites), (textures, buffers, randomWrites), NoOp, 10167) \
    X(219, SetComputeProgram, void, (ComputeProgram* program), (program), NoOp, 10166) \
    X(220, DispatchComputeProgram, void, (ComputeProgram* program, int x, int y, int z), (program, x, y, z), NoOp, 10168) \
    X(221, DispatchComputeProgramIndirect, void, (ComputeProgram* program, ComputeBufferHandle arguments, uint32_t argumentsOffset), (program, arguments, argumentsOffset), NoOp, 10169) \
    /* Geometry-less draws, stereo mode, displays, asynchronous work */ \
    X(222, DrawNullGeometry, void, (int topology, int vertexCount, int instanceCount), (topology, vertexCount, instanceCount), NoOp, 10170) \
    X(223, DrawNullGeometryIndirect, void, (int topology, ComputeBufferHandle arguments, uint32_t argumentsOffset), (topology, arguments, argumentsOffset), NoOp, 10171) \
    X(224, DrawNullGeometryIndexed, void, (int topology, GfxBuffer* indexBuffer, int indexCount, int instanceCount, int baseVertex), (topology, indexBuffer, indexCount, instanceCount, baseVertex), NoOp, 10172) \
    X(225, DrawNullGeometryIndexedIndirect, void, (int topology, GfxBuffer* indexBuffer, ComputeBufferHandle arguments, uint32_t argumentsOffset), (topology, indexBuffer, arguments, argumentsOffset), NoOp, 10173) \
    X(226, SetBackBufferEye, void, (int eye), (eye), NoOp, 10176) \
    X(227, InvalidateBackBufferDepthStencil, void, (int value), (value), NoOp, 10177) \
    X(228, SetStereoMode, void, (int mode), (mode), Body, 10178) \
    X(229, ForwardToVRModule, void, (intptr_t first, intptr_t second), (first, second), Body, 10179) \
    X(230, GetDeviceReadyFlag, bool, (), (), Body, 0) \
    X(231, GetResourceGeneration, uint64_t, (), (), NoOp, 0) \
    X(232, GetDeviceQueryValue, int, (), (), NoOp, 0) \
    X(233, SetActiveDisplay, void, (int displayIndex), (displayIndex), NoOp, 10191) \
    X(234, ProcessAsyncTextureUploads, void, (int timeSliceMs, int bufferSize, TextureHandle stopAfter), (timeSliceMs, bufferSize, stopAfter), Body, 10192) \
    X(235, WaitForAsyncTextureUpload, void, (TextureHandle texture, AsyncUploadRequest request, int bufferSize), (texture, request, bufferSize), Body, 10193) \
    X(236, UsesGraphicsJobs, bool, (), (), NoOp, 0) \
    X(237, AdvancesDynamicVBOAtFrameEnd, bool, (), (), Body, 0) \
    X(238, SaveRenderState, void, (GfxRenderStateSnapshot& snapshot), (snapshot), Body, 0) \
    X(239, RestoreRenderState, void, (const GfxRenderStateSnapshot& snapshot), (snapshot), Body, 0) \
    X(240, CopyRenderStateFrom, void, (GfxDevice& other), (other), Body, 0) \
    X(241, ExecuteAsyncCommand, void, (int count, GfxDeviceAsyncCommand::Function function, GfxDeviceAsyncCommand::ArgScratch** scratches, void* userData, const JobTicket& dependency), (count, function, scratches, userData, dependency), Body, 0) \
    X(242, AllocateTransientRecord, GfxTransientRecord*, (), (), NoOp, 0) \
    X(243, FillTransientRecord, void, (GfxTransientRecord*& out, GfxTransientRecord* source, int value), (out, source, value), Body, 0) \
    X(244, ReleaseTransientRecord, void, (GfxTransientRecord*& record), (record), Body, 0) \
    X(245, CreateDynamicVBO, DynamicVBO*, (), (), Required, 0) \
    /* Render passes */ \
    X(246, SetRenderTargetsImpl, void, (const RenderTargetSetup& setup), (setup), Required, 10067) \
    X(247, BeginRenderPassImpl, void, (const RenderPassSetup& setup), (setup), Body, 10180) \
    X(248, NextSubPassImpl, void, (), (), Body, 10181) \
    X(249, EndRenderPassImpl, void, (), (), NoOp, 10182)
// clang-format on

// clang-format off
#define VIREL_GFX_THREADABLE_SLOTS(X) \
    X(250, ThreadableDeviceHook, void, (), (), NoOp, 0) \
    X(251, SetShadersThreadable, void, (GpuProgram* const* programs, const GpuProgramParamLayout* const* layouts, const uint8_t* parameterBuffer), (programs, layouts, parameterBuffer), Required, 0) \
    X(252, Init, bool, (int level), (level), Required, 0)
// clang-format on

enum
{
    // One more than the last slot of the first table, 249, and also the number of the first slot
    // in the second table. It is written by hand, not computed from the table, so adding or
    // removing an entry means changing it and renumbering the slots that follow, those of the
    // second table included. Both destructor slots are counted although C++ declares them as one
    // function: the 250 entries stand for 249 declared virtual functions, 248 ordinary ones and
    // the destructor.
    kGfxDeviceSlotCount = 250,
    // A total, not the number of slots the second table adds: the 250 inherited slots plus 250,
    // 251 and 252 make 253. Code that needs only the added ones must subtract kGfxDeviceSlotCount,
    // which gives 3. A new slot at the end of the second table would take number 253 and raise
    // this to 254, while a new slot in the first table raises both constants. The three added
    // slots have command id 0, so the client writes no render-thread command for them.
    kGfxThreadableDeviceSlotCount = 253,
};
