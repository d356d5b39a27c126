/*
 * Works out what a light's shadow map is rendered with: the caster draw list, the view and
 * projection of each cascade, spot split or cube face, and the matrices from world to shadow
 * texture. ComputeShadowCascades is the whole run and ScheduleShadowCascadeJob the same run on a
 * job. The steps share one ShadowMapJobData, which holds both input and results, so their order
 * matters: the light's values are copied first, the caster pass then yields the bounds that
 * directional fitting needs, and the fitted splits are read in turn to give the casters their
 * cascade masks.
 */
#include "Runtime/Lighting/ShadowCascadeJob.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullingMath.h"
#include "Runtime/Shaders/Shader.h"

#include <algorithm>
#include <cmath>

// Faces in the order +X, -X, +Y, -Y, +Z, -Z, the index cubeViews shares. The two Y faces take Z as
// up, since an up parallel to the direction would make LookAt's cross product zero.
const ShadowCubeFace kShadowCubeFaces[6] = {
    {Vector3f(1.0f, 0.0f, 0.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(-1.0f, 0.0f, 0.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(0.0f, 1.0f, 0.0f), Vector3f(0.0f, 0.0f, 1.0f)},
    {Vector3f(0.0f, -1.0f, 0.0f), Vector3f(0.0f, 0.0f, -1.0f)},
    {Vector3f(0.0f, 0.0f, 1.0f), Vector3f(0.0f, -1.0f, 0.0f)},
    {Vector3f(0.0f, 0.0f, -1.0f), Vector3f(0.0f, -1.0f, 0.0f)},
};

ShadowMapJobData::ShadowMapJobData(MemoryLabel label) : casterDraws(label), casterRanges(label), casterNodes(label)
{
    for (int i = 0; i < kMaxShadowCascades; ++i)
    {
        worldToShadow[i].SetZero();
        // The fourth component holds a squared radius once filled, so minus infinity makes a
        // sphere that contains no point.
        splitSpheres[i] = Vector4f(0.0f, 0.0f, 0.0f, -HUGE_VALF);
    }
    for (int i = 0; i < 6; ++i)
        cubeViews[i] = Matrix4x4f::identity;
}

namespace
{
// Cameras and lights look down their view space's -z axis.
Matrix4x4f ViewFromAxes(const Vector3f& origin, const Vector3f& right, const Vector3f& up, const Vector3f& forward)
{
    // The axes must be perpendicular and of unit length, as they serve directly as rows. Looking
    // along +z from (0, 0, 5), the point (0, 0, 8) gets z = -8 + 5 = -3, three units ahead.
    Matrix4x4f view;
    view.MakeRowsFromAxes(right, up, -forward);
    view.SetPosition(Vector3f(-Dot(right, origin), -Dot(up, origin), Dot(forward, origin)));
    return view;
}

Matrix4x4f LookAt(const Vector3f& eye, const Vector3f& direction, const Vector3f& up)
{
    const Vector3f forward = Normalize(direction);
    const Vector3f right = Normalize(Cross(forward, up));
    return ViewFromAxes(eye, right, Cross(right, forward), forward);
}

bool IsEmpty(const MinMaxAABB& box)
{
    return !(box.m_Min.x <= box.m_Max.x && box.m_Min.y <= box.m_Max.y && box.m_Min.z <= box.m_Max.z);
}

// The sub-shader a caster slot draws with: the shader's supported one, or with a replacement
// shader the one whose tag value the material (or else its shader) names.
int SelectCasterSubShader(Shader& shader, const ShadowCullData& cull, const SharedMaterialData& material)
{
    if (cull.replacementShader == nullptr)
        return shader.GetSupportedSubShaderIndex();
    return FindReplacementSubShader(shader, *cull.replacementShader, cull.replacementTag, material);
}

void CopyLightParameters(ShadowMapJobData& data)
{
    const SharedLightData& light = *data.light;
    ShadowLightParameters& p = data.lightParameters;
    p.position = light.m_LightToWorld.GetPosition();
    p.direction = light.m_LightToWorld.GetAxisZ();
    p.type = light.m_Type;
    p.range = light.m_Type == kLightArea ? light.m_AreaRange : light.m_Range;
    p.shadowType = light.m_Shadows.m_Type;
    p.bias = light.m_Shadows.m_Bias;
    p.normalBias = light.m_Shadows.m_NormalBias;
    p.shadowNearPlane = light.m_Shadows.m_NearPlane;
    p.one = 1.0f;
}

// Lists one draw for each material slot that can cast and one range for each node with draws. A
// node's draws lie together: nodes with 2 and 3 usable slots get the ranges 0 to 2 and 2 to 5,
// ends excluded. The casters' bounds grow along the way.
void BuildCasterDraws(ShadowMapJobData& data)
{
    const bool directional = data.lightParameters.type == kLightDirectional;
    const Plane* cameraPlanes = data.cullData.cameraPlanes;
    MinMaxAABB outsideBounds;
    const uint32_t nodeCount = data.casterNodes.GetSizeInUse();
    for (uint32_t i = 0; i < nodeCount; ++i)
    {
        const RenderNode& node = data.casterNodes.GetNode(i);
        const uint32_t first = uint32_t(data.casterDraws.size());
        for (int slot = 0; slot < node.materialCount; ++slot)
        {
            const SharedMaterialData* material = node.materials != nullptr ? node.materials[slot].sharedData : nullptr;
            if (material == nullptr || material->shader == nullptr)
                continue;
            const int subShader = SelectCasterSubShader(*material->shader, data.cullData, *material);
            if (subShader < 0)
                continue;
            Shader* drawn =
                data.cullData.replacementShader != nullptr ? data.cullData.replacementShader : material->shader;
            int passIndex = 0;
            if (drawn->GetShadowCasterPass(subShader, passIndex) == nullptr)
                continue;
            data.casterDraws.push_back(
                ShadowCasterDrawEntry{i, GetRenderNodeSubMesh(node, slot), int32_t(subShader), drawn, material});
        }
        const uint32_t end = uint32_t(data.casterDraws.size());
        if (end == first)
            continue;
        data.casterRanges.push_back(ShadowCasterRange{i, node.worldAABB, true, first, end, 1u});
        // A directional light's cascades fit the casters the camera sees; casters outside its
        // view only count when there are no others.
        MinMaxAABB& grown = !directional || AABBInsideAllPlanes(node.worldAABB, cameraPlanes, kShadowCameraPlaneCount)
                                ? data.casterBounds
                                : outsideBounds;
        grown.Encapsulate(MinMaxAABB(node.worldAABB));
    }
    if (IsEmpty(data.casterBounds))
        data.casterBounds = outsideBounds;
}

// The light's own near plane, but at least 1% of the range or 0.1, whichever is smaller: with a
// setting of 0, a range of 5 gives 0.05 and a range of 50 gives 0.1. For a positive range this
// keeps the near plane above zero, as a perspective matrix requires.
float NearPlaneOfLight(const ShadowLightParameters& p)
{
    return std::max(p.shadowNearPlane, std::min(0.1f, p.range * 0.01f));
}

void ComputePointFaces(ShadowMapJobData& data)
{
    const ShadowLightParameters& p = data.lightParameters;
    for (int face = 0; face < 6; ++face)
        data.cubeViews[face] = LookAt(p.position, kShadowCubeFaces[face].direction, kShadowCubeFaces[face].up);
    // Six square 90 degree views cover all directions without gaps. The extra 1% keeps geometry
    // right at the light's range from being cut by the far plane.
    data.cubeProjection.MakePerspective(90.0f, 1.0f, NearPlaneOfLight(p), p.range * 1.01f);
}

void ComputeSpotSplit(ShadowMapJobData& data)
{
    const ShadowLightParameters& p = data.lightParameters;
    Matrix4x4f flipZ;
    flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
    data.spotView = flipZ * data.light->m_WorldToLight;
    data.spotProjection.MakePerspective(data.light->m_SpotAngle, 1.0f, NearPlaneOfLight(p), p.range);
    data.worldToShadow[0] =
        ShadowTextureMatrix() * ShadowDeviceProjection(data.spotProjection, data.reversedDepth) * data.spotView;
    ShadowSplit& split = data.splits[0];
    split.used = true;
    split.view = data.spotView;
    split.projection = data.spotProjection;
    split.worldToShadow = data.worldToShadow[0];
}

// The fraction of the shadow distance the cascades cover: all of it for close fit; for stable
// fit, the distance at which the cascades' bounding spheres still hold the frustum's corner
// rays.
float StableDepthFactor(const ShadowMapJobData& data)
{
    if (data.projectionMode != kShadowProjectionStableFit)
        return 1.0f;
    Matrix4x4f inverse;
    InvertMatrixGaussJordan(data.cameraProjection, inverse);
    const Vector4f corner = inverse.MultiplyVector4(Vector4f(1.0f, 1.0f, 1.0f, 1.0f));
    if (std::fabs(corner.w) <= 1e-7f)
        return 1.0f;
    const Vector3f point(corner.x / corner.w, corner.y / corner.w, corner.z / corner.w);
    const float far = data.cullData.projectionFar;
    // In units of the shadow distance, a sphere centred h along the view axis with radius 1 - h
    // just touches the shadow distance. The result is the depth x at which the frustum's corner
    // ray leaves it, from g*x^2 - 2*h*x + h^2 = (1 - h)^2, where g is the squared length of that
    // ray at depth 1. For a square 60 degree view, h = 0.267 and g = 1.667 give 0.71, so a shadow
    // distance of 100 is covered to about 71.
    const float ratio = Magnitude(point) / far;
    const float g = ratio * ratio;
    float h = 0.4f;
    if (!data.cullData.orthographic)
        h = std::max(0.0f, 0.4f * std::min(1.0f, 1.0f - data.cullData.fieldOfView / 180.0f));
    return (h + std::sqrt(h * h + g * (1.0f - h) * (1.0f - h) - g * h * h)) / g;
}

void MarkUnused(ShadowSplit& split)
{
    split.used = false;
    split.view = Matrix4x4f::identity;
    split.projection.MakeOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.1f, 10.0f);
}

struct LightAxes
{
    Vector3f right;
    Vector3f up;
    Vector3f direction;
};

// The casters' box swept along the light until it passes the slice: the part of the slice it
// covers is where their shadows can fall.
MinMaxAABB SweepAlongLight(const MinMaxAABB& box, const Vector3f slice[8], const Vector3f& direction)
{
    const Vector3f center = (box.m_Min + box.m_Max) * 0.5f;
    float reach = 0.0f;
    for (int i = 0; i < 8; ++i)
        reach = std::max(reach, Dot(slice[i] - center, direction));
    if (reach <= 0.0f)
        return box;
    MinMaxAABB swept = box;
    // With the light straight down, a box from y = 9 to 11 and the lowest slice corner at 0, reach
    // is 10 and the swept box goes from -1 to 11.
    swept.Encapsulate(box.m_Min + direction * reach);
    swept.Encapsulate(box.m_Max + direction * reach);
    return swept;
}

void FitSplit(ShadowMapJobData& data, int k, float q, const Vector3f corners[8], const LightAxes& axes,
              dynamic_array<Vector3f>& points)
{
    ShadowSplit& split = data.splits[k];
    const ShadowCullData& cull = data.cullData;
    const float nearDistance = cull.projectionNear;
    const float farDistance = cull.projectionFar;
    const float s0 = q * data.splitFractions[k];
    const float s1 = q * data.splitFractions[k + 1];
    Vector3f slice[8];
    GetFrustumSliceCorners(corners, s0, s1, slice);
    split.nearDistance = nearDistance + (farDistance - nearDistance) * s0;
    split.farDistance = nearDistance + (farDistance - nearDistance) * s1;

    const bool stable = data.projectionMode == kShadowProjectionStableFit;
    points.clear();
    if (!stable)
    {
        ClipFrustumToBoundsAndExtrude(slice, axes.direction, SweepAlongLight(data.casterBounds, slice, axes.direction),
                                      points);
        // No shadow can fall in this slice. Leaving here also means the close-fit loop below has
        // at least one point to replace its infinities.
        if (points.empty())
        {
            MarkUnused(split);
            return;
        }
    }

    const Vector3f boundsCenter = (data.casterBounds.m_Min + data.casterBounds.m_Max) * 0.5f;
    const float halfDiagonal = Magnitude(data.casterBounds.m_Max - data.casterBounds.m_Min) * 0.5f;
    const Vector3f origin = boundsCenter - axes.direction * (1.2f * halfDiagonal);

    Vector3f minimum, maximum;
    Sphere sphere = {Vector3f(0.0f, 0.0f, 0.0f), -1e9f};
    if (stable)
    {
        // A sphere keeps its size however the camera turns, so the split's box and texel size stay
        // constant; with the snapping below this stops shadow edges from crawling.
        sphere = CalculateFrustumBoundingSphere(slice);
        const Vector3f c = sphere.center - origin;
        const Vector3f local(Dot(c, axes.right), Dot(c, axes.up), Dot(c, axes.direction));
        const Vector3f r(sphere.radius, sphere.radius, sphere.radius);
        minimum = local - r;
        maximum = local + r;
        const float centerDepth = std::fabs(Dot(sphere.center - cull.cameraPosition, cull.viewDirection));
        split.farDistance = std::min(cull.shadowDistance, sphere.radius + centerDepth);
    }
    else
    {
        minimum = Vector3f(HUGE_VALF, HUGE_VALF, HUGE_VALF);
        maximum = -minimum;
        for (const Vector3f& point : points)
        {
            const Vector3f c = point - origin;
            const Vector3f local(Dot(c, axes.right), Dot(c, axes.up), Dot(c, axes.direction));
            minimum =
                Vector3f(std::min(minimum.x, local.x), std::min(minimum.y, local.y), std::min(minimum.z, local.z));
            maximum =
                Vector3f(std::max(maximum.x, local.x), std::max(maximum.y, local.y), std::max(maximum.z, local.z));
        }
    }

    float w = maximum.x - minimum.x;
    float h = maximum.y - minimum.y;
    const float depth = maximum.z - minimum.z;
    if (data.cascadeCount > 1)
    {
        // A margin of ten texels, so filtering near a tile's edge stays within the tile.
        w += w / float(data.tileWidth) * 10.0f;
        h += h / float(data.tileHeight) * 10.0f;
    }
    // Measured after the margin, so that it is the texel of the box really rendered, the step the
    // snapping must use.
    split.texelSize = Vector2f(w / float(data.tileWidth), h / float(data.tileHeight));

    const Vector3f localCenter = (minimum + maximum) * 0.5f;
    Vector3f center = origin + axes.right * localCenter.x + axes.up * localCenter.y + axes.direction * localCenter.z;
    // Coordinates are taken from the world origin, not from the caster-based one, so the texel
    // grid does not shift when casters move.
    const float alongRight = Dot(center, axes.right);
    const float alongUp = Dot(center, axes.up);
    center += axes.right * (SnapToTexel(alongRight, split.texelSize.x) - alongRight);
    center += axes.up * (SnapToTexel(alongUp, split.texelSize.y) - alongUp);

    // For a depth of 100 the view stands 60 before the centre, so the box spans 10 to 110, between
    // a near plane at 5 and a far plane at 115. A positive near plane offset pulls the near plane
    // back, even below zero, which an orthographic projection allows: an offset of 3 gives 5 - 30
    // = -25.
    const Vector3f viewOrigin = center - axes.direction * (1.2f * depth * 0.5f);
    split.view = ViewFromAxes(viewOrigin, axes.right, axes.up, axes.direction);
    const float farPlane = 2.3f * depth * 0.5f;
    const float nearPlane = 0.1f * depth * 0.5f - 10.0f * std::max(data.nearPlaneOffset, 0.0f);
    split.projection.MakeOrtho(-w * 0.5f, w * 0.5f, -h * 0.5f, h * 0.5f, nearPlane, farPlane);
    split.used = true;
    split.sphereCenter = sphere.center;
    split.sphereRadius = sphere.radius;
    data.splitSpheres[k] = Vector4f(sphere.center.x, sphere.center.y, sphere.center.z, sphere.radius * sphere.radius);
    data.splitsRendered += 1;
}
} // namespace

Matrix4x4f ShadowTextureMatrix()
{
    Matrix4x4f m;
    m.MakeScale(Vector3f(0.5f, 0.5f, 0.5f));
    m.SetPosition(Vector3f(0.5f, 0.5f, 0.5f));
    return m;
}

Matrix4x4f ShadowDeviceProjection(const Matrix4x4f& projection, bool reversedDepth)
{
    Matrix4x4f m = projection;
    // Negating the depth row swaps the ends: after ShadowTextureMatrix the near plane is at 1 and
    // the far plane at 0.
    if (reversedDepth)
        for (int column = 0; column < 4; ++column)
            m.Get(2, column) = -m.Get(2, column);
    return m;
}

float SnapToTexel(float coordinate, float texelSize)
{
    // Zero, negative and NaN sizes leave the coordinate alone, as fmod by zero would give NaN.
    if (!(texelSize > 0.0f))
        return coordinate;
    const double value = coordinate;
    // Rounds towards zero by less than a texel: 10.37 with a texel of 0.25 gives 10.25, and -10.37
    // gives -10.25.
    return float(value - std::fmod(value, double(texelSize)));
}

void ComputeDirectionalSplits(ShadowMapJobData& data)
{
    data.columns = data.cascadeCount == 4 ? 2 : data.cascadeCount == 2 ? 2 : 1;
    data.rows = data.cascadeCount == 4 ? 2 : 1;
    data.tileWidth = data.width / data.columns;
    data.tileHeight = data.height / data.rows;
    data.splitsRendered = 0;

    const ShadowCullData& cull = data.cullData;
    const Matrix4x4f& lightToWorld = data.light->m_LightToWorld;
    const LightAxes axes = {lightToWorld.GetAxisX(), lightToWorld.GetAxisY(), lightToWorld.GetAxisZ()};
    const bool noCasters = IsEmpty(data.casterBounds);
    const float range = cull.projectionFar - cull.projectionNear;
    // The part of the near to far range that has shadows. With near 0, far 1000, close fit and a
    // shadow distance of 150, q is 0.15, and a split fraction of 0.25 then lies at 37.5. A shadow
    // distance short of the near plane makes q negative and leaves the splits unused.
    const float q = range > 0.0f ? (cull.shadowDistance * StableDepthFactor(data) - cull.projectionNear) / range : 0.0f;
    Vector3f corners[8];
    GetFrustumCorners(cull.clipToWorld, corners);
    dynamic_array<Vector3f> points(kMemTempAlloc);

    int k = 0;
    for (int row = 0; row < data.rows; ++row)
    {
        for (int column = 0; column < data.columns; ++column, ++k)
        {
            ShadowSplit& split = data.splits[k];
            split = ShadowSplit();
            if (noCasters || q <= 1e-5f)
            {
                MarkUnused(split);
                continue;
            }
            FitSplit(data, k, q, corners, axes, points);
            if (!split.used)
                continue;
            // Shrinks the 0..1 square into the cascade's tile: column 1 of row 0 in a 2 x 2 map
            // covers x 0.5 to 1 and y 0 to 0.5.
            Matrix4x4f tile;
            tile.MakeScale(Vector3f(1.0f / float(data.columns), 1.0f / float(data.rows), 1.0f));
            tile.SetPosition(Vector3f(float(column) / float(data.columns), float(row) / float(data.rows), 0.0f));
            split.worldToShadow = tile * ShadowTextureMatrix() *
                                  ShadowDeviceProjection(split.projection, data.reversedDepth) * split.view;
            data.worldToShadow[k] = split.worldToShadow;
        }
    }
}

void ComputeShadowCascades(ShadowMapJobData& data)
{
    if (data.light == nullptr)
        return;
    CopyLightParameters(data);
    BuildCasterDraws(data);
    for (int i = 0; i < kMaxShadowCascades; ++i)
    {
        // Cleared before fitting, so a cascade left unused sends all points to one depth: 0, or 1
        // with reversed depth, the near end in both conventions, where no caster lies in front.
        data.worldToShadow[i].SetZero();
        if (data.reversedDepth)
            data.worldToShadow[i].Get(2, 3) = 1.0f;
    }
    if (data.casterRanges.empty())
        return;

    const ShadowLightParameters& p = data.lightParameters;
    if (p.type == kLightDirectional)
    {
        // The masks are worked out from the splits, so the fitting must come first.
        ComputeDirectionalSplits(data);
        ComputeCasterCascadeMasks(data.casterRanges.data(), data.casterRanges.size(), data.splits, data.cascadeCount,
                                  data.light->m_LightToWorld, p.direction, data.cullData, data.projectionMode);
        return;
    }
    if (p.type == kLightPoint)
        ComputePointFaces(data);
    else
        ComputeSpotSplit(data);
    // A point or spot light draws every caster into its one split (each cube face culls its
    // casters itself), whichever projection the cascades use.
    for (ShadowCasterRange& range : data.casterRanges)
        range.cascadeMask = 1u;
}

void ScheduleShadowCascadeJob(ShadowMapJobData& data)
{
    // The job gets a bare pointer: data must stay alive and unchanged by others until cascadeFence
    // is done, and the results may be read from then on.
    SubmitJob(
        data.cascadeFence, [](void* userData) { ComputeShadowCascades(*static_cast<ShadowMapJobData*>(userData)); },
        &data);
}
