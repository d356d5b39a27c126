#pragma once
// The render-thread command table, written once: every command id with its operation, its
// payload items in stream order and its writer marks. It is expanded into the id enumeration,
// the item lists the writer and the reader walk, and the list of unassigned ids; a compile-time
// check ties it to the device's slot list (GfxDeviceSlots.h). The forwarded list below it says
// which commands have their client member and their worker handler generated from their slot.
//
// X(id, operation, marks, (items))
//   operation  the device operation the command performs, or the client's own name for it
//   items      built with GfxItems (GfxCommandItems.h); V(k), F(k, offset), F64 and F8 name the
//              value of item k (numbered from 0) or a field of record item k
//
// Records are copied whole; the bytes a command table field does not name are padding.

#include "Runtime/GfxDevice/threaded/GfxCommandItems.h"

#define VIREL_GFX_CMD_S kGfxCmdSubmit
#define VIREL_GFX_CMD_SW (kGfxCmdSubmit | kGfxCmdWait)
#define VIREL_GFX_CMD_T kGfxCmdThreadedOnly
#define VIREL_GFX_CMD_ST (kGfxCmdSubmit | kGfxCmdThreadedOnly)
#define VIREL_GFX_CMD_R kGfxCmdReleaseReads
#define VIREL_GFX_CMD_BT (kGfxCmdSubmitBatched | kGfxCmdThreadedOnly)

// clang-format off
#define VIREL_GFX_COMMANDS(X) \
    /* State and matrices */ \
    X(10001, InvalidateState, 0, ()) \
    X(10002, SetMaxBufferedFrames, 0, (Int())) \
    /* clear flags at 0, colour at 4, depth at 20, stencil at 24 */ \
    X(10003, Clear, VIREL_GFX_CMD_S, (Rec(28))) \
    X(10004, SetUserBackfaceMode, 0, (Flag())) \
    X(10005, SetForceCullMode, 0, (Int())) \
    X(10006, SetInvertProjectionMatrix, 0, (Flag())) \
    X(10007, BlendBarrier, 0, ()) \
    X(10008, CreateBlendState, VIREL_GFX_CMD_S, (Ptr())) \
    X(10009, CreateDepthState, VIREL_GFX_CMD_S, (Ptr())) \
    X(10010, CreateStencilState, VIREL_GFX_CMD_S, (Ptr())) \
    X(10011, CreateRasterState, VIREL_GFX_CMD_S, (Ptr())) \
    X(10012, SetBlendState, 0, (Ptr())) \
    X(10013, SetDepthState, 0, (Ptr())) \
    X(10014, SetStencilState, 0, (Ptr(), Int())) \
    X(10015, SetRasterState, 0, (Ptr())) \
    X(10016, SetSRGBWrite, 0, (Flag())) \
    X(10017, SetWorldMatrix, 0, (Rec(64))) \
    X(10018, SetViewMatrix, 0, (Rec(64))) \
    X(10019, SetProjectionMatrix, 0, (Rec(64))) \
    X(10020, UpdateViewProjectionMatrix, 0, ()) \
    X(10021, SetStereoMatrix, 0, (Int(), Int(), Rec(64))) \
    X(10022, RecalculateStereoMatrices, 0, (Int())) \
    X(10023, SetStereoActiveEye, 0, (Int())) \
    X(10024, SaveStereoMatrices, 0, ()) \
    X(10025, RestoreStereoMatrices, 0, ()) \
    X(10026, SetInvertWinding, 0, (Flag())) \
    X(10027, SetViewport, 0, (Rec(16))) \
    X(10028, SetStereoViewport, 0, (Int(), Rec(16))) \
    X(10029, SetStereoScissorRects, 0, (Rec(32))) \
    X(10030, SetScissorRect, 0, (Rec(16))) \
    X(10031, DisableScissor, 0, ()) \
    /* Textures and shader parameters: {shader stage at 0, count at 4}, then the records */ \
    X(10032, SetTextures, 0, (Rec(8), Array(12, F(0, 4)))) \
    X(10033, SetSamplers, 0, (Rec(8), Array(8, F(0, 4)))) \
    X(10034, SetTextureParams, VIREL_GFX_CMD_S, (Int(), Rec(40))) \
    X(10035, ApplyShaderProperties, 0, (Long(), Bytes(V(0)))) \
    X(10036, ApplySharedShaderProperties, 0, (Ptr())) \
    /* 6 programs at 0, 6 layouts at 48; then each present stage's parameter bytes */ \
    X(10037, SetShadersMainThread, VIREL_GFX_CMD_S, (Rec8(96), RepeatSet(0, 6, 2), Int(), Bytes(V(2)))) \
    X(10038, DestroySubProgram, 0, (Ptr())) \
    /* {buffer name at 0, size at 8, has-data at 16} */ \
    X(10039, UpdateConstantBuffer, 0, (Rec8(24), Bytes(F64(0, 8)).If(F8(0, 16)))) \
    X(10040, SetupStereoConstantBuffers, 0, (Rec8(24))) \
    /* Geometry jobs and dynamic batching */ \
    X(10041, SyncAllGeometryJobs, VIREL_GFX_CMD_ST, ()) \
    X(10042, SyncGeometryJob, VIREL_GFX_CMD_T, (Int())) \
    X(10043, ScheduleGeometryJobs, VIREL_GFX_CMD_ST, (Ptr(), Int(), Array8(48, V(1)))) \
    X(10044, ScheduleDynamicVBOGeometryJobs, VIREL_GFX_CMD_ST, (Ptr(), Ptr(), Ptr(), Int(), Ptr(), Int(), Rec8(24))) \
    X(10046, BeginDynamicBatching, VIREL_GFX_CMD_T, (Rec8(48))) \
    X(10047, DynamicBatchMesh, VIREL_GFX_CMD_ST, (Rec8(192))) \
    X(10048, EndDynamicBatching, VIREL_GFX_CMD_ST, (Int())) \
    X(10049, RecordSetPassCall, VIREL_GFX_CMD_T, ()) \
    X(10050, ReleaseSharedMeshContents, VIREL_GFX_CMD_T, (Ptr())) \
    X(10051, ReleaseSharedTextureData, VIREL_GFX_CMD_T, (Ptr())) \
    X(10052, ReleaseAsyncCommandArg, VIREL_GFX_CMD_T, (Ptr())) \
    /* GPU skinning */ \
    X(10053, CreateGPUSkinPoseBuffer, VIREL_GFX_CMD_ST, (Ptr())) \
    X(10054, DeleteGPUSkinPoseBuffer, VIREL_GFX_CMD_ST, (Ptr())) \
    X(10055, UpdateSkinPoseBuffer, VIREL_GFX_CMD_ST, (Ptr(), Ptr())) \
    X(10056, SkinOnGPU, VIREL_GFX_CMD_ST, (Rec8(56))) \
    X(10057, UpdateSkinBonesForCompute, VIREL_GFX_CMD_ST, (Int(), Ptr())) \
    /* Render surfaces; the description travels as it was when the command was written, since the */ \
    /* main thread may change the record before the render thread gets to it. Making a backing */ \
    /* waits, so that the caller learns whether the device made it */ \
    X(10058, CreateColorSurfaceBacking, VIREL_GFX_CMD_SW, (Ptr(), Int(), Rec(32))) \
    X(10059, CreateDepthSurfaceBacking, VIREL_GFX_CMD_SW, (Ptr(), Int(), Rec(32))) \
    X(10060, ReleaseColorSurfaceHint, VIREL_GFX_CMD_R, (Ptr(), Flag())) \
    X(10061, ReleaseDepthSurfaceHint, VIREL_GFX_CMD_R, (Ptr(), Flag())) \
    X(10062, AcquireColorSurfaceHint, VIREL_GFX_CMD_R, (Ptr(), Int(), Int(), Flag(), Float())) \
    X(10063, AcquireDepthSurfaceHint, VIREL_GFX_CMD_R, (Ptr(), Flag(), Int(), Int(), Flag(), Float())) \
    X(10064, AliasRenderSurface, 0, (Ptr(), Int(), Rec(32))) \
    X(10065, DestroyRenderSurfaceBacking, 0, (Ptr())) \
    X(10066, DiscardContents, 0, (Ptr())) \
    X(10067, SetRenderTargets, VIREL_GFX_CMD_S, (Rec8(112))) \
    X(10068, ResolveColorSurface, 0, (Ptr(), Ptr())) \
    X(10069, ResolveDepthIntoTexture, 0, (Rec8(16))) \
    X(10070, SetBackBufferSurfaces, VIREL_GFX_CMD_S, (Ptr(), Ptr())) \
    X(10071, SetRenderSurfaceBackendValue, 0, (Rec8(16))) \
    X(10072, GenerateMips, 0, (Ptr())) \
    /* Textures: the data size and the upload flags (bit 0: by pointer) sit in the record */ \
    X(10073, RegisterNativeTexture, VIREL_GFX_CMD_S, (Rec8(24))) \
    X(10074, UnregisterNativeTexture, VIREL_GFX_CMD_S, (Int())) \
    X(10075, UploadTexture2D, 0, (Rec(36), Data(F(0, 8), F(0, 28)))) \
    X(10076, UploadTextureSubData2D, 0, (Rec(32), Data(F(0, 4), kNoRef))) \
    X(10077, UploadTextureCube, 0, (Rec(28), Data(F(0, 4), F(0, 24)))) \
    X(10078, UploadTexture3D, 0, (Rec(32), Data(F(0, 4), F(0, 28)))) \
    X(10079, UploadTexture2DArray, 0, (Rec8(40), Data(F64(0, 8), F(0, 36)).By(F(0, 24)))) \
    X(10080, UploadTextureCubeArray, 0, (Rec8(40), Data(F64(0, 8), F(0, 32)).By(F(0, 20)).Times(6))) \
    X(10081, DeleteTexture, 0, (Int())) \
    X(10082, CreateSparseTexture, VIREL_GFX_CMD_SW, (Rec8(32))) \
    X(10083, UpdateSparseTextureTile, 0, (Rec(24), Data(F(0, 16), kNoRef).If(F(0, 16)))) \
    X(10084, CopyTexture, 0, (Rec(8))) \
    X(10085, CopyTextureElement, 0, (Rec(32))) \
    X(10086, CopyTextureRegion, 0, (Rec(56))) \
    /* Frames */ \
    X(10087, BeginFrame, 0, ()) \
    X(10088, EndFrame, 0, ()) \
    X(10089, PresentFrameWithArgument, VIREL_GFX_CMD_S, (Rec(12))) \
    X(10090, HandleInvalidState, kGfxCmdWait | kGfxCmdClientOwn | kGfxCmdNeverWritten, (Ptr())) \
    X(10091, Flush, VIREL_GFX_CMD_S | VIREL_GFX_CMD_R, ()) \
    X(10092, FinishRendering, VIREL_GFX_CMD_SW | VIREL_GFX_CMD_R, ()) \
    X(10093, InsertCPUFence, VIREL_GFX_CMD_ST, ()) \
    /* Immediate mode */ \
    X(10094, AddImmediateVertex, VIREL_GFX_CMD_S, (Rec(12))) \
    X(10095, SetImmediateNormal, 0, (Rec(12))) \
    X(10096, SetImmediateColor, 0, (Rec(16))) \
    X(10097, SetImmediateTexCoordAll, 0, (Rec(12))) \
    X(10098, SetImmediateTexCoord, 0, (Rec(16))) \
    X(10099, BeginImmediate, VIREL_GFX_CMD_S, (Rec(8))) \
    X(10100, EndImmediate, VIREL_GFX_CMD_S, ()) \
    /* Read-back and display */ \
    X(10101, CaptureScreenshot, VIREL_GFX_CMD_SW, (Rec8(32))) \
    X(10102, ReadbackImage, VIREL_GFX_CMD_SW, (Rec8(40))) \
    X(10103, GrabIntoRenderTexture, VIREL_GFX_CMD_S, (Rec8(32))) \
    X(10104, SetDisplaySurface, VIREL_GFX_CMD_SW, (Ptr(), Ptr(), Ptr())) \
    X(10105, ResetFrameStats, 0, ()) \
    X(10106, BeginFrameStats, 0, ()) \
    X(10107, EndFrameStats, 0, ()) \
    X(10108, SaveFrameStats, 0, ()) \
    X(10109, RestoreFrameStats, 0, ()) \
    X(10110, SynchronizeFrameStats, VIREL_GFX_CMD_T, ()) \
    X(10111, SetGlobalDepthBias, 0, (Float(), Float())) \
    X(10112, SetWireframe, 0, (Flag())) \
    X(10113, QuitWorker, VIREL_GFX_CMD_SW | kGfxCmdClientOwn, ()) \
    /* Buffers: the buffer's size comes from its proxy on both sides */ \
    X(10114, CreateBuffer, VIREL_GFX_CMD_S, (Ptr(), Flag(), Int(), Data(kExternal, V(2)).If(V(1)))) \
    X(10115, DeleteBuffer, VIREL_GFX_CMD_S, (Ptr())) \
    X(10116, UpdateBuffer, 0, (Rec8(16), Data(kExternal, F(0, 8)).If(F(0, 12)))) \
    X(10117, EndBufferWrite, 0, (Rec8(24), Data(F64(0, 16), kNoRef))) \
    X(10119, DrawBuffers, VIREL_GFX_CMD_BT, (Rec8(32), Array8(16, F(0, 8)), Array(32, F(0, 12)))) \
    X(10120, DrawBuffersIndirect, VIREL_GFX_CMD_BT, (Rec8(40), Array8(16, F(0, 8)))) \
    /* {stride at 0, vertex count at 4, index count at 8, chunk at 16}; vertices; 16-bit indices */ \
    X(10121, ReleaseDynamicVBOChunk, VIREL_GFX_CMD_S | kGfxCmdClientOwn, \
      (Rec8(40), Streamed(F(0, 4)).By(F(0, 0)), Streamed(F(0, 8)).Times(2).If(F(0, 8)))) \
    X(10122, DrawDynamicVBOChunk, VIREL_GFX_CMD_S | kGfxCmdClientOwn, (Rec8(48), Array(20, F(0, 40)))) \
    X(10123, AdvanceDynamicVBOFrame, VIREL_GFX_CMD_ST, (Int())) \
    /* Display lists */ \
    X(10124, PlayDisplayList, VIREL_GFX_CMD_S | kGfxCmdClientOwn | kGfxCmdPatchBlocks, (Ptr())) \
    X(10125, EndDisplayList, kGfxCmdClientOwn, ()) \
    X(10134, AllocRenderSurface, 0, (Ptr(), Flag())) \
    X(10135, CopyRenderSurfaceDesc, 0, (Ptr(), Ptr())) \
    X(10136, DeallocRenderSurface, 0, (Ptr())) \
    X(10137, ReleaseThreadOwnership, VIREL_GFX_CMD_SW | VIREL_GFX_CMD_T, ()) \
    X(10138, AcquireThreadOwnership, VIREL_GFX_CMD_SW | VIREL_GFX_CMD_T, ()) \
    /* Plug-ins */ \
    X(10148, IssuePluginEventToAllPlugins, 0, (Int())) \
    X(10149, IssuePluginCustomTextureUpdate, VIREL_GFX_CMD_S, (Ptr(), Rec8(32))) \
    X(10150, IssuePluginEvent, VIREL_GFX_CMD_S, (Ptr(), Rec8(32))) \
    X(10151, IssuePluginEventAndData, VIREL_GFX_CMD_S, (Ptr(), Int(), Long(), Bytes(V(2)).If(V(2)), Ptr().IfZero(V(2)))) \
    X(10152, RunPluginCallback, 0, (Ptr(), Int())) \
    /* Compute */ \
    X(10153, SetComputeBufferData, 0, (Int(), Long(), Long(), Streamed(V(1)))) \
    X(10154, GetComputeBufferData, VIREL_GFX_CMD_SW, (Int(), Long(), Long(), Ptr())) \
    X(10155, SetComputeBufferCounterValue, 0, (Int(), Int())) \
    X(10156, CopyComputeBufferCount, 0, (Int(), Int(), Int())) \
    X(10157, SetRandomWriteTargetTexture, 0, (Int(), Int())) \
    X(10158, SetRandomWriteTargetBuffer, 0, (Int(), Int())) \
    X(10159, ClearRandomWriteTargets, 0, ()) \
    X(10160, CreateComputeProgram, VIREL_GFX_CMD_SW, (Ptr(), Long(), Streamed(V(1)))) \
    X(10161, DestroyComputeProgram, 0, (Ptr())) \
    X(10162, ReflectComputeProgram, VIREL_GFX_CMD_SW, (Rec8(40))) \
    /* the worker's handle array holds 16 constant buffers */ \
    X(10163, CreateComputeConstantBuffers, 0, (Int(), Repeat(V(0), 1).Max(16), Ptr())) \
    X(10164, DestroyComputeConstantBuffers, 0, (Int(), Repeat(V(0), 1).Max(16), Ptr())) \
    X(10165, UpdateComputeConstantBuffers, 0, \
      (Int(), Int(), Repeat(V(0), 4), Ptr(), Int(), Int(), Int(), Long(), Streamed(V(7)))) \
    X(10166, SetComputeProgram, 0, (Ptr())) \
    X(10167, SetComputeResources, 0, \
      (Int(), Array(12, V(0)), Int(), Array(4, V(2)), Int(), Array(16, V(4)), Int(), Array(24, V(6)))) \
    X(10168, DispatchComputeProgram, 0, (Ptr(), Int(), Int(), Int())) \
    X(10169, DispatchComputeProgramIndirect, 0, (Ptr(), Int(), Int())) \
    X(10170, DrawNullGeometry, 0, (Int(), Int(), Int())) \
    X(10171, DrawNullGeometryIndirect, 0, (Int(), Int(), Int())) \
    X(10172, DrawNullGeometryIndexed, 0, (Int(), Ptr(), Int(), Int(), Int())) \
    X(10173, DrawNullGeometryIndexedIndirect, 0, (Int(), Ptr(), Int(), Int())) \
    /* program, the parameter record, the byte count, then the bytes */ \
    X(10174, SetComputeUniform, 0, (Ptr(), Rec(24), Int(), Bytes(V(2)))) \
    X(10175, DestroyGpuProgram, 0, (Ptr())) \
    /* Stereo and render passes */ \
    X(10176, SetBackBufferEye, 0, (Int())) \
    X(10177, InvalidateBackBufferDepthStencil, 0, (Int())) \
    X(10178, SetStereoMode, 0, (Int())) \
    X(10179, ForwardToVRModule, 0, (Rec(8))) \
    /* sub-passes {inputs, colours, flag}; attachments; depth attachment index */ \
    X(10180, BeginRenderPass, VIREL_GFX_CMD_S, \
      (Long(), Repeat(V(0), 5), Long(), Array(4, V(2)), Long(), Array(4, V(4)), Flag(), Long(), \
       Array8(48, V(7)), Int())) \
    X(10181, NextSubPass, VIREL_GFX_CMD_S, ()) \
    X(10182, EndRenderPass, VIREL_GFX_CMD_S, ()) \
    X(10183, ExecuteCommandStream, kGfxCmdClientOwn | kGfxCmdNeverWritten, (Ptr())) \
    X(10185, CreateGpuProgram, VIREL_GFX_CMD_S, ()) \
    /* Debug names: the length plus one, then the string */ \
    X(10186, SetTextureDebugName, 0, (Rec(8), String(F(0, 4)))) \
    X(10187, SetRenderSurfaceDebugName, 0, (Rec8(16), String(F(0, 8)))) \
    X(10188, SetBufferDebugName, 0, (Rec8(16), String(F(0, 8)))) \
    X(10189, SetGpuProgramDebugName, 0, (Rec8(16), String(F(0, 8)))) \
    X(10190, SetOtherDebugName, 0, (Rec8(16), String(F(0, 8)))) \
    X(10191, SetActiveDisplay, VIREL_GFX_CMD_S, (Int())) \
    X(10192, ProcessAsyncTextureUploads, VIREL_GFX_CMD_S, (Int(), Int(), Int())) \
    X(10193, WaitForAsyncTextureUpload, VIREL_GFX_CMD_S, (Int(), Rec8(16), Int()))
// clang-format on

// The forwarded commands: their payload is exactly their slot's arguments in order, one item each
// (a bool, or an int the command keeps as a flag, as a flag; other integers as ints or longs by
// their size; a texture or compute-buffer id as an int; a float; a pointer; a record of its size
// as a record) or all in one record laid out
// as a struct of them, which the generated code checks against the items while it compiles. Their client member
// (GfxDeviceClientForwarders.cpp) records the call, or makes it on the real device at once with the client's proxies
// and records translated, and their worker handler (GfxDeviceWorkerForwarded.cpp) replays it on the real device. A
// command's one line here gives it both:
//   Plain  the member only forwards;
//   Base   the member first runs the base's body on the client, which keeps the client's copies;
//   Kept   the member first keeps the client's own state (GfxDeviceClient::Keep<operation>, in the
//          file of its concern), which answers false when the call ends there.
// A command left out has its client member and its worker handler written by hand.
#define VIREL_GFX_FORWARD(how) ~, how
#define VIREL_GFX_FORWARDED_InvalidateState VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetMaxBufferedFrames VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetUserBackfaceMode VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetForceCullMode VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetInvertProjectionMatrix VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_BlendBarrier VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetBlendState VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetDepthState VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetStencilState VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetRasterState VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetSRGBWrite VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetWorldMatrix VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetViewMatrix VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetProjectionMatrix VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_UpdateViewProjectionMatrix VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetStereoMatrix VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_RecalculateStereoMatrices VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetStereoActiveEye VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SaveStereoMatrices VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_RestoreStereoMatrices VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetInvertWinding VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetViewport VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetStereoViewport VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetScissorRect VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_DisableScissor VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_EndDynamicBatching VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_RecordSetPassCall VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_UpdateSkinBonesForCompute VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ReleaseColorSurfaceHint VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ReleaseDepthSurfaceHint VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_AcquireColorSurfaceHint VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_AcquireDepthSurfaceHint VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ResolveColorSurface VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ResolveDepthIntoTexture VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetRenderSurfaceBackendValue VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_GenerateMips VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_RegisterNativeTexture VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_UnregisterNativeTexture VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_Flush VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_FinishRendering VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_AddImmediateVertex VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetImmediateNormal VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetImmediateColor VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetImmediateTexCoordAll VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetImmediateTexCoord VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_BeginImmediate VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_EndImmediate VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_GrabIntoRenderTexture VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ResetFrameStats VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SaveFrameStats VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_RestoreFrameStats VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetGlobalDepthBias VIREL_GFX_FORWARD(Base)
#define VIREL_GFX_FORWARDED_SetWireframe VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_AdvanceDynamicVBOFrame VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_IssuePluginEventToAllPlugins VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetComputeBufferCounterValue VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_CopyComputeBufferCount VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetRandomWriteTargetTexture VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetRandomWriteTargetBuffer VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_ClearRandomWriteTargets VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetComputeProgram VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_DispatchComputeProgram VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_DispatchComputeProgramIndirect VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_DrawNullGeometry VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_DrawNullGeometryIndirect VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_DrawNullGeometryIndexed VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_DrawNullGeometryIndexedIndirect VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetBackBufferEye VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_InvalidateBackBufferDepthStencil VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_SetStereoMode VIREL_GFX_FORWARD(Kept)
#define VIREL_GFX_FORWARDED_SetActiveDisplay VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_ProcessAsyncTextureUploads VIREL_GFX_FORWARD(Plain)
#define VIREL_GFX_FORWARDED_WaitForAsyncTextureUpload VIREL_GFX_FORWARD(Plain)

// How the client forwards a row of the slot list (GfxDeviceSlots.h): Plain, Base, Kept, or None for a
// slot it answers by hand (the destructors among them). For an expansion that goes on with
// VIREL_GFX_PP_CAT(prefix, VIREL_GFX_SLOT_FORWARDING(name, kind)).
#define VIREL_GFX_SLOT_FORWARDING(name, kind) VIREL_GFX_FORWARDING_OF_##kind(name)
#define VIREL_GFX_FORWARDING_OF_Destructor(name) None
#define VIREL_GFX_FORWARDING_OF_Body(name) VIREL_GFX_FORWARDING(name)
#define VIREL_GFX_FORWARDING_OF_NoOp(name) VIREL_GFX_FORWARDING(name)
#define VIREL_GFX_FORWARDING_OF_Required(name) VIREL_GFX_FORWARDING(name)
// The second of the tokens a listed name expands to, None for a name that is not listed.
#define VIREL_GFX_FORWARDING(name) VIREL_GFX_PP_SECOND(VIREL_GFX_FORWARDED_##name, None, ~)
#define VIREL_GFX_PP_SECOND(...) VIREL_GFX_PP_SECOND_I(__VA_ARGS__)
#define VIREL_GFX_PP_SECOND_I(first, second, ...) second
#define VIREL_GFX_PP_CAT(a, b) VIREL_GFX_PP_CAT_I(a, b)
#define VIREL_GFX_PP_CAT_I(a, b) a##b

enum GfxCommandId : uint32_t
{
    kGfxCommandFirst = 10001,
#define VIREL_GFX_COMMAND_ENUM(id, name, marks, items) kGfxCmd##name = id,
    VIREL_GFX_COMMANDS(VIREL_GFX_COMMAND_ENUM)
#undef VIREL_GFX_COMMAND_ENUM
        kGfxCommandLast = 10193,
};
