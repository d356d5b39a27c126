/*
 * Works out a camera's horizontal billboard axes and writes them, with a shader keyword, into the
 * caller's keyword set and parameter block; a scope object can save those values and put them
 * back. The keyword index and the vector slots are looked up once and kept, and whatever has no
 * valid index is skipped. Both writing and restoring mark the block dirty. The strip routines are
 * separate and share one test for degenerate triangles, so their counts agree.
 */
#include "Runtime/Renderers/Billboards.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <cmath>

namespace
{
// A slot that was not found stays at -1, which Slot turns into a null pointer.
struct BillboardVectorSlots
{
    int normal = -1;
    int tangent = -1;
    int cameraParams = -1;
};

const BillboardVectorSlots& GetBillboardVectorSlots()
{
    // Filled on the first call and then fixed, so a name that is not found then stays unfound for
    // the rest of the run.
    static const BillboardVectorSlots slots = []
    {
        BillboardVectorSlots found;
        FindBuiltinVectorParam("virel_BillboardNormal", &found.normal);
        FindBuiltinVectorParam("virel_BillboardTangent", &found.tangent);
        FindBuiltinVectorParam("virel_BillboardCameraParams", &found.cameraParams);
        return found;
    }();
    return slots;
}

Vector4f* Slot(BuiltinShaderParams& params, int index)
{
    return index >= 0 && index < kBuiltinVectorCount ? &params.vectors[index] : nullptr;
}

void SetKeyword(ShaderKeywordSet& keywords, bool enabled)
{
    const int keyword = GetBillboardFaceCameraKeyword();
    if (keyword < 0)
        return;
    if (enabled)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

// Reads three indices from i, so i + 2 must be below the count. Two equal indices make a triangle
// without area.
bool IsStripTriangle(const uint16_t* indices, size_t i)
{
    const uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
    return a != b && b != c && a != c;
}
} // namespace

int GetBillboardFaceCameraKeyword()
{
    static const int s_Keyword = GetShaderKeywordIndex("BILLBOARD_FACE_CAMERA_POS");
    return s_Keyword;
}

void SetBillboardParams(ShaderKeywordSet& keywords, BuiltinShaderParams& params, bool faceCameraPosition,
                        const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition)
{
    SetKeyword(keywords, faceCameraPosition);
    // The camera's z and x axes in world space: rows of world-to-camera.
    const Vector3f z(worldToCamera.Get(2, 0), worldToCamera.Get(2, 1), worldToCamera.Get(2, 2));
    const Vector3f x(worldToCamera.Get(0, 0), worldToCamera.Get(0, 1), worldToCamera.Get(0, 2));
    // At right angles to z and flat: the dot product is -z.z * z.x + z.x * z.z = 0. An identity
    // matrix has z = (0, 0, 1), which gives the tangent (-1, 0, 0), the normal (0, 0, 1) and an
    // angle of pi/2.
    Vector3f tangent(-z.z, 0.0f, z.x);
    const float length2 = SqrMagnitude(tangent);
    // Looking straight up or down the view gives no horizontal direction: its x axis stands in.
    if (length2 <= 1e-6f)
        tangent = x;
    else
        tangent = tangent / std::sqrt(length2);
    // Normalised again because the x axis that may stand in was not scaled to length 1, and its y
    // part is left out here.
    const Vector3f normal = NormalizeSafe(Vector3f(tangent.z, 0.0f, -tangent.x));
    float angle = std::atan2(-tangent.x, tangent.z);
    // atan2 answers between -pi and pi, so negative angles get a full turn added: the tangent (1,
    // 0, 0) gives -pi/2, stored as 3pi/2.
    if (angle < 0.0f)
        angle += 6.28318530717958647692f;

    const BillboardVectorSlots& slots = GetBillboardVectorSlots();
    if (Vector4f* value = Slot(params, slots.tangent))
        *value = Vector4f(tangent.x, tangent.y, tangent.z, 0.0f);
    if (Vector4f* value = Slot(params, slots.normal))
        *value = Vector4f(normal.x, normal.y, normal.z, 0.0f);
    if (Vector4f* value = Slot(params, slots.cameraParams))
        *value = Vector4f(cameraPosition.x, cameraPosition.y, cameraPosition.z, angle);
    params.dirty = true;
}

// Copies the current values before anything is changed. A missing slot is saved as zero but never
// written back, as the destructor makes the same slot check. The keyword set and the block are
// held by reference and must outlive the scope.
BillboardParamsScope::BillboardParamsScope(ShaderKeywordSet& keywords, BuiltinShaderParams& params)
    : m_Keywords(keywords), m_Params(params), m_SavedKeyword(false), m_Changed(false)
{
    const int keyword = GetBillboardFaceCameraKeyword();
    m_SavedKeyword = keyword >= 0 && keywords.IsEnabled(keyword);
    const BillboardVectorSlots& slots = GetBillboardVectorSlots();
    const Vector4f* normal = Slot(params, slots.normal);
    const Vector4f* tangent = Slot(params, slots.tangent);
    const Vector4f* camera = Slot(params, slots.cameraParams);
    m_SavedNormal = normal != nullptr ? *normal : Vector4f::zero;
    m_SavedTangent = tangent != nullptr ? *tangent : Vector4f::zero;
    m_SavedCameraParams = camera != nullptr ? *camera : Vector4f::zero;
}

BillboardParamsScope::~BillboardParamsScope()
{
    // Without a call to Set the block is left alone and not marked dirty. After several calls the
    // values from construction still come back.
    if (!m_Changed)
        return;
    SetKeyword(m_Keywords, m_SavedKeyword);
    const BillboardVectorSlots& slots = GetBillboardVectorSlots();
    if (Vector4f* value = Slot(m_Params, slots.normal))
        *value = m_SavedNormal;
    if (Vector4f* value = Slot(m_Params, slots.tangent))
        *value = m_SavedTangent;
    if (Vector4f* value = Slot(m_Params, slots.cameraParams))
        *value = m_SavedCameraParams;
    m_Params.dirty = true;
}

void BillboardParamsScope::Set(bool faceCameraPosition, const Matrix4x4f& worldToCamera, const Vector3f& cameraPosition)
{
    SetBillboardParams(m_Keywords, m_Params, faceCameraPosition, worldToCamera, cameraPosition);
    m_Changed = true;
}

size_t StripTriangleCount(const uint16_t* indices, size_t count)
{
    size_t triangles = 0;
    // Written as i + 2 < count because count - 2 would wrap round for fewer than two indices.
    for (size_t i = 0; i + 2 < count; ++i)
        if (IsStripTriangle(indices, i))
            ++triangles;
    return triangles;
}

// The output needs room for three times StripTriangleCount. The strip 0 1 2 3 becomes 0 1 2 and 2
// 1 3.
size_t StripToTriangleList(const uint16_t* indices, size_t count, uint16_t* output)
{
    size_t triangles = 0;
    for (size_t i = 0; i + 2 < count; ++i)
    {
        if (!IsStripTriangle(indices, i))
            continue;
        const uint16_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        uint16_t* out = output + triangles * 3;
        // The winding follows the position in the strip, not the number of triangles written, so
        // dropped ones still count: 0 0 1 2 gives 1 0 2.
        out[0] = (i & 1) == 0 ? a : b;
        out[1] = (i & 1) == 0 ? b : a;
        out[2] = c;
        ++triangles;
    }
    return triangles;
}
