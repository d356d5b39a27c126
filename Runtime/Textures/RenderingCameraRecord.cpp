/*
 * Holds the one camera record behind a flag, so the getter answers null until a record that names
 * a camera is set.
 */
#include "Runtime/Textures/RenderingCameraRecord.h"

namespace
{
RenderingCameraRecord s_Record;
bool s_HasRecord = false;
} // namespace

const RenderingCameraRecord* GetRenderingCameraRecord()
{
    return s_HasRecord ? &s_Record : nullptr;
}

void SetRenderingCameraRecord(const RenderingCameraRecord& record)
{
    s_Record = record;
    s_HasRecord = record.camera != nullptr;
}

void ClearRenderingCameraRecord()
{
    s_Record = RenderingCameraRecord();
    s_HasRecord = false;
}
