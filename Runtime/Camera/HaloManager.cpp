/*
 * Keeps the list of halos and turns the visible ones into one triangle strip for each render call.
 * RenderHalos filters the entries by depth and layer, has BuildHaloStrip write a fixed number of
 * view-space vertices for each, and sends them through immediate mode with identity view and world
 * matrices. Positions are filled in on copies, so drawing leaves the stored entries as they are.
 * The manager is a file-level pointer, null before CreateHaloManager and after DestroyHaloManager.
 */
#include "Runtime/Camera/HaloManager.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <new>

namespace
{
HaloManager* s_Halos = nullptr;
Material* s_HaloMaterial = nullptr;

uint8_t SRGBByteToLinear(uint8_t value)
{
    const float linear = GammaToLinearSpace(value / 255.0f);
    // Clamping keeps the value within a byte, and the added half rounds to nearest: 0.25 gives
    // 63.75 + 0.5, cut to 64.
    return uint8_t(std::fmin(std::fmax(linear, 0.0f), 1.0f) * 255.0f + 0.5f);
}
} // namespace

ColorRGBA32 SRGBColorBytesToLinear(const ColorRGBA32& color)
{
    return ColorRGBA32(SRGBByteToLinear(color.GetR()), SRGBByteToLinear(color.GetG()), SRGBByteToLinear(color.GetB()),
                       color.GetA());
}

void DrawImmediateVertices(int topology, const HaloVertex* vertices, size_t count)
{
    GfxDevice& device = GetGfxDevice();
    device.BeginImmediate(topology,
                          (1 << kShaderChannelVertex) | (1 << kShaderChannelColor) | (1 << kShaderChannelTexCoord0));
    for (size_t i = 0; i < count; ++i)
    {
        const HaloVertex& vertex = vertices[i];
        const ColorRGBA c(vertex.color);
        // Colour and texture coordinate go first, because adding the vertex takes whatever values
        // are current.
        device.SetImmediateColor(c.r, c.g, c.b, c.a);
        device.SetImmediateTexCoord(0, vertex.uv.x, vertex.uv.y, 0.0f);
        device.AddImmediateVertex(vertex.position.x, vertex.position.y, vertex.position.z);
    }
    device.EndImmediate();
}

int32_t HaloManager::AddHalo()
{
    // Entries are appended and erasing keeps their order, so the last id is the greatest and one
    // more is unused. After deleting 2 from 1, 2, 3 the next is 4.
    const int32_t id = m_Halos.empty() ? 1 : m_Halos.back().id + 1;
    HaloEntry entry;
    entry.id = id;
    m_Halos.push_back(entry);
    return id;
}

void HaloManager::UpdateHalo(int32_t id, Transform* transform, const ColorRGBA32& color, float size, int32_t layers)
{
    // An id that is not in the list changes nothing.
    for (HaloEntry& halo : m_Halos)
    {
        if (halo.id != id)
            continue;
        halo.transform = transform;
        halo.color = color;
        halo.size = size;
        halo.layers = layers;
        return;
    }
}

void HaloManager::DeleteHalo(int32_t id)
{
    for (size_t i = 0; i < m_Halos.size(); ++i)
    {
        if (m_Halos[i].id == id)
        {
            // Erasing moves the later entries down without reordering them, which AddHalo relies
            // on.
            m_Halos.erase(m_Halos.begin() + i);
            return;
        }
    }
}

bool HaloManager::HasHalos(const CullResults* results) const
{
    return !m_Halos.empty() && (results == nullptr || results->replacementShader == nullptr);
}

void HaloManager::CollectVisibleHalos(const Matrix4x4f& worldToCamera, uint32_t cullingMask,
                                      dynamic_array<HaloEntry>& out) const
{
    for (const HaloEntry& entry : m_Halos)
    {
        HaloEntry halo = entry;
        // Without a transform the entry keeps its stored position, which for a new halo is the
        // origin.
        if (halo.transform != nullptr)
            halo.position = halo.transform->GetWorldPosition();
        halo.viewPosition = worldToCamera.MultiplyPoint3(halo.position);
        // The camera looks along negative z, so a halo of size 2 is kept at a z of -2 and dropped
        // at -1.5.
        if (halo.viewPosition.z <= -halo.size && (uint32_t(halo.layers) & cullingMask) != 0)
            out.push_back(halo);
    }
}

void BuildHaloStrip(const HaloEntry& halo, bool linearColorSpace, HaloVertex* out)
{
    const Vector3f& v = halo.viewPosition;
    const float s = halo.size;
    const float z = v.z;
    ColorRGBA32 color = halo.color;
    if (z > -2.0f * s)
    {
        // 1 at a depth of one size, 256 at two: the halo fades in as it leaves the camera.
        const int k = int(std::floor(-255.0f * (z / s + 1.0f) + 0.5f)) + 1;
        // At a depth of 1.5 sizes k is 129 and a channel of 255 becomes 128; at one size k is 1
        // and every channel falls to 0. Callers must have dropped nearer halos, or k would go
        // below 1 and the bytes would wrap.
        auto scale = [k](uint8_t c) { return uint8_t((int(c) * k) / 256); };
        color = ColorRGBA32(scale(color.GetR()), scale(color.GetG()), scale(color.GetB()), scale(color.GetA()));
    }
    // The fade works on the sRGB bytes, so it has to come before this conversion, which is not
    // linear.
    if (linearColorSpace)
        color = SRGBColorBytesToLinear(color);

    // The centre sits a third of the size nearer the camera than the ring, which makes the disc a
    // shallow cone.
    const Vector3f centre(v.x, v.y, z + 0.333f * s);
    // Ring points L, BL, B, BR, R, TR, T, TL with their texture coordinates.
    const float ring[8][4] = {{-s, 0, 0, 0.5f}, {-s, -s, 0, 0}, {0, -s, 0.5f, 0}, {s, -s, 1, 0},
                              {s, 0, 1, 0.5f},  {s, s, 1, 1},   {0, s, 0.5f, 1},  {-s, s, 0, 1}};
    int n = 0;
    auto emitCentre = [&]() { out[n++] = {centre, color, Vector2f(0.5f, 0.5f)}; };
    auto emitRing = [&](int i) {
        out[n++] = {Vector3f(v.x + ring[i][0], v.y + ring[i][1], z), color, Vector2f(ring[i][2], ring[i][3])};
    };
    // One centre, nine pairs and two closing centres make 21 vertices. The ninth pair returns to
    // the first ring point and closes the fan. The repeated centres at both ends give triangles of
    // no area, so nothing shows between one halo and the next in the strip.
    emitCentre();
    for (int i = 0; i < 9; ++i)
    {
        emitCentre();
        emitRing(i % 8);
    }
    emitCentre();
    emitCentre();
}

void HaloManager::RenderHalos(const CullResults* results, ShaderPassState& passState, const Matrix4x4f& worldToCamera)
{
    if (!HasHalos(results) || !IsGfxDevicePresent())
        return;
    GraphicsSettings* settings = GetGraphicsSettings();
    if (settings == nullptr ||
        CheckCustomRenderPathShader(settings->GetBuiltinShaderSettings(kBuiltinShaderLightHalo), s_HaloMaterial, 1) ==
            nullptr ||
        s_HaloMaterial == nullptr)
        return;
    const CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    // Without a current camera every layer bit is set.
    const uint32_t cullingMask = camera != nullptr ? camera->GetCullingMask() : ~0u;
    dynamic_array<HaloEntry> visible(kMemTempAlloc);
    CollectVisibleHalos(worldToCamera, cullingMask, visible);
    if (visible.empty())
        return;
    dynamic_array<HaloVertex> vertices(kMemTempAlloc);
    // Leaving the memory uninitialised is fine because BuildHaloStrip writes all the vertices of
    // its slot.
    vertices.resize_uninitialized(visible.size() * kVerticesPerHalo);
    const bool linear = GetActiveColorSpace() == kLinearColorSpace;
    for (size_t i = 0; i < visible.size(); ++i)
        BuildHaloStrip(visible[i], linear, vertices.data() + i * kVerticesPerHalo);

    GfxDevice& device = GetGfxDevice();
    DeviceMatricesScope matrices;
    // The vertices are already in view space, so a view or world matrix left in place would
    // transform them a second time.
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetWorldMatrix(Matrix4x4f::identity);
    if (s_HaloMaterial->SetPass(0, passState, 0) < 0)
        return;
    DrawImmediateVertices(kPrimitiveTriangleStrip, vertices.data(), vertices.size());
}

HaloManager* GetHaloManager()
{
    return s_Halos;
}

void CreateHaloManager()
{
    if (s_Halos == nullptr)
        s_Halos = new (VIREL_MALLOC(kMemDefault, sizeof(HaloManager))) HaloManager();
}

void DestroyHaloManager()
{
    if (s_Halos == nullptr)
        return;
    // The object was built by placement new in labelled memory, so it is destroyed by hand and
    // freed under the same label.
    s_Halos->~HaloManager();
    VIREL_FREE(kMemDefault, s_Halos);
    s_Halos = nullptr;
    // The registry owns the material; it is made again on first use.
    s_HaloMaterial = nullptr;
}
