#pragma once
// Light halos: small glowing discs facing the camera, one per light that asks for one. A light
// takes an id from AddHalo, keeps its entry up to date with UpdateHalo and gives it back with
// DeleteHalo; ids grow from the last entry's, so the id of a deleted last halo is given again.
// The render loops ask HasHalos, then RenderHalos draws the halos in front of the camera whose
// layers it sees as one triangle strip of 21 vertices a halo (a closed fan round the centre),
// faded out over the last size of distance in front of the camera.
//
// The manager lives with the camera render manager. Threads: main thread.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstdint>

class CullResults;
class ShaderPassState;
class Transform;

struct HaloEntry
{
    Transform* transform = nullptr;
    Vector3f position = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f viewPosition = Vector3f(0.0f, 0.0f, 0.0f);
    ColorRGBA32 color = ColorRGBA32(0, 0, 0, 255);
    float size = 1.0f;
    int32_t id = 0;
    int32_t layers = 1;
};

// One vertex of the halo strip (and of the lens flares' quads): view-space position, colour and
// texture coordinate.
struct HaloVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};
static_assert(sizeof(HaloVertex) == 24, "halo vertices are 24 bytes");

// The red, green and blue bytes taken from sRGB to linear; alpha kept.
ColorRGBA32 SRGBColorBytesToLinear(const ColorRGBA32& color);
// Draws the vertices through the device's immediate mode with the pass already set.
void DrawImmediateVertices(int topology, const HaloVertex* vertices, size_t count);

class HaloManager
{
public:
    static constexpr int kVerticesPerHalo = 21;

    int32_t AddHalo();
    void UpdateHalo(int32_t id, Transform* transform, const ColorRGBA32& color, float size, int32_t layers);
    void DeleteHalo(int32_t id);
    const dynamic_array<HaloEntry>& GetHalos() const { return m_Halos; }
    // At least one halo, and culling without a replacement shader (null results count as such).
    bool HasHalos(const CullResults* results) const;
    // The halos the camera draws (in front of it by at least their size, on a layer it sees),
    // their view positions filled, in order.
    void CollectVisibleHalos(const Matrix4x4f& worldToCamera, uint32_t cullingMask,
                             dynamic_array<HaloEntry>& out) const;
    void RenderHalos(const CullResults* results, ShaderPassState& passState, const Matrix4x4f& worldToCamera);

private:
    dynamic_array<HaloEntry> m_Halos{kMemDefault};
};

// The 21 strip vertices of one halo in view space, its colour faded by its depth (and made
// linear in a linear project).
void BuildHaloStrip(const HaloEntry& halo, bool linearColorSpace, HaloVertex* out);

HaloManager* GetHaloManager();
void CreateHaloManager();
void DestroyHaloManager();
