#pragma once
// Billboard shader parameters and triangle-strip conversion.
//
// SetBillboardParams gives billboard shaders the camera's facing: the keyword
// "BILLBOARD_FACE_CAMERA_POS" (billboards turn towards the camera's position instead of along
// its view direction) and the built-in vectors "virel_BillboardTangent", "virel_BillboardNormal"
// (horizontal axes from the camera's view, normalised) and "virel_BillboardCameraParams"
// (camera position, and the tangent's angle around the up axis in [0, 2pi)). Every camera sets
// them before rendering; shadow-map rendering sets them for its light views inside a
// BillboardParamsScope, which puts the camera's values back when it closes.
//
// StripToTriangleList turns a 16-bit triangle strip into a list, dropping degenerate triangles
// and alternating the winding as a strip does; StripTriangleCount counts what it would write.
//
// Threads: the parameter calls on the thread that fills the keyword set and the parameter block
// (main thread); the strip routines on any thread.

#include "Runtime/Core/Math/Vector4.h"

#include <cstddef>
#include <cstdint>

struct BuiltinShaderParams;
struct Matrix4x4f;
struct ShaderKeywordSet;
struct Vector3f;

// The keyword's index in the keyword registry.
int GetBillboardFaceCameraKeyword();

void SetBillboardParams(ShaderKeywordSet& keywords, BuiltinShaderParams& params, bool faceCameraPosition,
                        const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

class BillboardParamsScope
{
public:
    BillboardParamsScope(ShaderKeywordSet& keywords, BuiltinShaderParams& params);
    ~BillboardParamsScope();
    BillboardParamsScope(const BillboardParamsScope&) = delete;
    BillboardParamsScope& operator=(const BillboardParamsScope&) = delete;

    void Set(bool faceCameraPosition, const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition);

private:
    ShaderKeywordSet& m_Keywords;
    BuiltinShaderParams& m_Params;
    Vector4f m_SavedNormal;
    Vector4f m_SavedTangent;
    Vector4f m_SavedCameraParams;
    bool m_SavedKeyword;
    bool m_Changed;
};

size_t StripTriangleCount(const uint16_t* indices, size_t count);
// Writes 3 indices per counted triangle; answers the number of triangles written.
size_t StripToTriangleList(const uint16_t* indices, size_t count, uint16_t* output);
