/*
 * Checks the conversion of triangle strips to triangle lists and the shader parameters derived
 * from a view matrix for billboards. Two tests run tables of inputs and expected results, with
 * helpers that find a parameter's slot by name and compare vectors within 1e-5. The last test
 * covers the scope object: after a Set, its end must bring back the keyword and the vectors and
 * raise the dirty flag, and without a Set it must change nothing.
 */
#include "Runtime/Renderers/Billboards.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct StripCase
{
    const char* name;
    std::vector<uint16_t> strip;
    std::vector<uint16_t> triangles;
};

TEST(TriangleStrips, ListsTheNonDegenerateTrianglesWithAlternatingWinding)
{
    // Each window of three indices is a candidate, and one with a repeated index is dropped.
    // Windows at odd positions swap their first two indices: in {0, 1, 2, 3} the window 1, 2, 3
    // comes out as 2, 1, 3. Dropped windows still count for the parity, so in the restart case the
    // window 2, 3, 4 at position 3 becomes 3, 2, 4.
    const StripCase cases[] = {
        {"empty", {}, {}},
        {"two indices", {0, 1}, {}},
        {"one triangle", {0, 1, 2}, {0, 1, 2}},
        {"two triangles", {0, 1, 2, 3}, {0, 1, 2, 2, 1, 3}},
        {"both degenerate", {0, 1, 1, 2}, {}},
        {"restart at an odd position", {0, 1, 2, 2, 3, 4}, {0, 1, 2, 3, 2, 4}},
        {"first and last equal", {5, 6, 5}, {}},
    };
    for (const StripCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        const size_t count = StripTriangleCount(c.strip.data(), c.strip.size());
        EXPECT_EQ(c.triangles.size() / 3, count);
        // The spare triangle keeps the array non-empty when the count is 0, so data() still points
        // at storage.
        std::vector<uint16_t> out(count * 3 + 3, 0xFFFF);
        EXPECT_EQ(count, StripToTriangleList(c.strip.data(), c.strip.size(), out.data()));
        out.resize(count * 3);
        EXPECT_EQ(c.triangles, out);
    }
}

int VectorSlot(const char* name)
{
    int index = -1;
    EXPECT_TRUE(FindBuiltinVectorParam(name, &index)) << name;
    return index;
}

void ExpectVector(const Vector4f& expected, const Vector4f& actual, const char* what)
{
    EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
    EXPECT_NEAR(expected.w, actual.w, 1e-5f) << what;
}

// Rows of world-to-camera: the camera's x, y and z axes in world space.
Matrix4x4f ViewFromAxes(const Vector3f& x, const Vector3f& y, const Vector3f& z)
{
    Matrix4x4f view = Matrix4x4f::identity;
    for (int c = 0; c < 3; ++c)
    {
        view.Get(0, c) = (&x.x)[c];
        view.Get(1, c) = (&y.x)[c];
        view.Get(2, c) = (&z.x)[c];
    }
    return view;
}

struct BillboardCase
{
    const char* name;
    Matrix4x4f view;
    Vector4f tangent;
    Vector4f normal;
    float angle;
};

TEST(BillboardParams, TangentNormalAndAngleFollowTheView)
{
    const float pi = 3.14159265f;
    // In the first three cases the tangent is the view's z axis crossed with world up, normalised:
    // (0, 0.8, 0.6) gives (-0.6, 0, 0), then (-1, 0, 0). Straight down that product is zero, hence
    // the fallback to the x axis. The angle is the normal's heading from +x towards +z, kept
    // positive: (0, 0, -1) gives 3 pi / 2, not -pi / 2.
    const BillboardCase cases[] = {
        {"along +z", Matrix4x4f::identity, Vector4f(-1, 0, 0, 0), Vector4f(0, 0, 1, 0), pi / 2},
        {"along +x", ViewFromAxes(Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(1, 0, 0)), Vector4f(0, 0, 1, 0),
         Vector4f(1, 0, 0, 0), 0.0f},
        {"tilted, the tangent normalised",
         ViewFromAxes(Vector3f(1, 0, 0), Vector3f(0, 0.6f, -0.8f), Vector3f(0, 0.8f, 0.6f)), Vector4f(-1, 0, 0, 0),
         Vector4f(0, 0, 1, 0), pi / 2},
        // Straight down: the x axis as it is, scale included; the normal is still unit length.
        {"straight down", ViewFromAxes(Vector3f(2, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)), Vector4f(2, 0, 0, 0),
         Vector4f(0, 0, -1, 0), 3 * pi / 2},
    };
    const Vector3f position(1, 2, 3);
    for (const BillboardCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ShaderKeywordSet keywords;
        BuiltinShaderParams params;
        params.Reset();
        SetBillboardParams(keywords, params, true, c.view, position);
        EXPECT_TRUE(params.dirty);
        EXPECT_TRUE(keywords.IsEnabled(GetBillboardFaceCameraKeyword()));
        ExpectVector(c.tangent, params.vectors[VectorSlot("virel_BillboardTangent")], "tangent");
        ExpectVector(c.normal, params.vectors[VectorSlot("virel_BillboardNormal")], "normal");
        ExpectVector(Vector4f(1, 2, 3, c.angle), params.vectors[VectorSlot("virel_BillboardCameraParams")], "camera");
    }
}

TEST(BillboardParams, AScopeRestoresOnlyWhatItChanged)
{
    ASSERT_GE(GetBillboardFaceCameraKeyword(), 0);
    const int tangent = VectorSlot("virel_BillboardTangent");
    ShaderKeywordSet keywords;
    BuiltinShaderParams params;
    params.Reset();
    SetBillboardParams(keywords, params, false, Matrix4x4f::identity, Vector3f(0, 0, 0));
    const Vector4f cameraTangent = params.vectors[tangent];
    {
        BillboardParamsScope scope(keywords, params);
        scope.Set(true, ViewFromAxes(Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(1, 0, 0)), Vector3f(5, 5, 5));
        EXPECT_TRUE(keywords.IsEnabled(GetBillboardFaceCameraKeyword()));
        ExpectVector(Vector4f(0, 0, 1, 0), params.vectors[tangent], "inside the scope");
        // Cleared here so that the check after the scope sees the flag raised by the restore, not
        // the one left by Set.
        params.dirty = false;
    }
    EXPECT_FALSE(keywords.IsEnabled(GetBillboardFaceCameraKeyword()));
    ExpectVector(cameraTangent, params.vectors[tangent], "restored");
    EXPECT_TRUE(params.dirty);

    // A scope that never set anything leaves later values alone.
    params.dirty = false;
    {
        // The vector is written directly, not through the scope, so the scope has nothing of its
        // own to undo.
        BillboardParamsScope scope(keywords, params);
        params.vectors[tangent] = Vector4f(7, 7, 7, 7);
    }
    ExpectVector(Vector4f(7, 7, 7, 7), params.vectors[tangent], "untouched");
    EXPECT_FALSE(params.dirty);
}
} // namespace
