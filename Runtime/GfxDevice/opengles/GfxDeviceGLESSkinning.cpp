/*
 * These methods create, fill and delete the pose buffers used for skinning by transform feedback,
 * and pass skinning requests on to that path. Bones arrive in a job's record, which is waited for,
 * uploaded and then released.
 */
#include "Runtime/GfxDevice/opengles/GfxDeviceGLES.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/TransformFeedbackSkinningGLES.h"

GPUSkinPoseBuffer* GfxDeviceGLES::CreateGPUSkinPoseBuffer()
{
    if (!GetGraphicsCaps().hasGPUSkinning)
        return nullptr;
    return VIREL_NEW(TransformFeedbackSkinPoseBuffer, kMemGfxDevice)();
}

void GfxDeviceGLES::DeleteGPUSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer)
{
    if (poseBuffer == nullptr)
        return;
    // A queued request must not reach the pose buffer once it is gone.
    DropSkinningRequestsUsing(poseBuffer);
    // The cast restores the type that CreateGPUSkinPoseBuffer allocated, and the memory label
    // matches the one used there.
    VIREL_DELETE(static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer), kMemGfxDevice);
}

void GfxDeviceGLES::UpdateSkinPoseBuffer(GPUSkinPoseBuffer* poseBuffer, SkinningJobRecord* record)
{
    if (record == nullptr)
    {
        ErrorString("UpdateSkinPoseBuffer: no skinning record was given; the pose is left as it was.");
        return;
    }
    // The job may still be writing the matrices, so the wait must come before they are read.
    WaitForJobTicket(record->fence);
    if (poseBuffer != nullptr)
        UploadSkinPose(*static_cast<TransformFeedbackSkinPoseBuffer*>(poseBuffer), record->boneMatrices,
                       record->boneCount);
    else
        ErrorString("UpdateSkinPoseBuffer: no pose buffer was given; the bones are dropped.");
    // The record is released even when no pose buffer was given.
    record->Release();
}

void GfxDeviceGLES::SkinOnGPU(const GPUSkinningInfo& info)
{
    SkinWithTransformFeedback(info);
}
