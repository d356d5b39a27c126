/*
 * Sorts one object's lights into tiers and turns the result into built-in shader values, keywords
 * and a texture. A block is filled first: lights go to the main light, the pixel list, the vertex
 * list or the harmonics, and occlusion factors are computed last, once the lights and counts are
 * in place. The pass functions then read that block and write through one table of slots, looked
 * up on first use, into the main device's parameter block, which is marked dirty whenever it is
 * fetched. Vertex lights sit directly after the pixel lights in the block's array, so readers
 * index them from pixelLightCount.
 */
#include "Runtime/Lighting/PerObjectLightSetup.h"

#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/RenderNode.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
// Four because the base pass packs one coordinate of all its vertex lights into a single Vector4f,
// one component per light.
constexpr int kMaxBaseVertexLights = 4;
constexpr int kMaxVertexLitLights = 8;
// Importance gaps of this size belong to lights of different render modes: no fade across them.
constexpr float kFadeImportanceGap = 1000.0f;

// The built-in values these functions write, looked up once.
struct LightSlots
{
    // The base pass writes the first four colours and the vertex-lit path all eight, so whichever
    // setup ran last decides what these hold.
    int lightColor[kMaxVertexLitLights];
    int lightPosition[kMaxVertexLitLights];
    int spotDirection[kMaxVertexLitLights];
    int lightAtten[kMaxVertexLitLights];
    int vertexLightParams;
    int worldSpaceLightPos0;
    // "_LightColor0", the colour of the main or additive light. It is a different value from
    // lightColor[0], which is "virel_LightColor0".
    int lightColor0;
    // Structure of arrays: component i of the X, Y, Z and attenuation vectors together describes
    // vertex light i.
    int fourLightPosX;
    int fourLightPosY;
    int fourLightPosZ;
    int fourLightAtten;
    int worldToLight;
    // A property name for the pass's property sheet, not an index into the built-in block like the
    // slots above.
    int32_t lightTexture0;
    // Indexed by position in the constructor's keyword list: 0 spot, 1 directional, 2 directional
    // with cookie, 3 point, 4 point with cookie. SetLightKeywords and SetupVertexLights use these
    // numbers directly, so the order must not change.
    int keywordLight[5];
    int keywordVertexLight;

    static int Vector(const char* name)
    {
        // Starts at -1 so that a lookup that writes nothing yields a slot SetVector skips, instead
        // of an arbitrary index.
        int index = -1;
        FindBuiltinVectorParam(name, &index);
        return index;
    }
    LightSlots()
    {
        char name[64];
        for (int i = 0; i < kMaxVertexLitLights; ++i)
        {
            std::snprintf(name, sizeof(name), "virel_LightColor%d", i);
            lightColor[i] = Vector(name);
            std::snprintf(name, sizeof(name), "virel_LightPosition%d", i);
            lightPosition[i] = Vector(name);
            std::snprintf(name, sizeof(name), "virel_SpotDirection%d", i);
            spotDirection[i] = Vector(name);
            std::snprintf(name, sizeof(name), "virel_LightAtten%d", i);
            lightAtten[i] = Vector(name);
        }
        vertexLightParams = Vector("virel_VertexLightParams");
        worldSpaceLightPos0 = Vector("_WorldSpaceLightPos0");
        lightColor0 = Vector("_LightColor0");
        fourLightPosX = Vector("virel_4LightPosX0");
        fourLightPosY = Vector("virel_4LightPosY0");
        fourLightPosZ = Vector("virel_4LightPosZ0");
        fourLightAtten = Vector("virel_4LightAtten0");
        worldToLight = -1;
        FindBuiltinMatrixParam("virel_WorldToLight", &worldToLight);
        lightTexture0 = FastPropertyName::FromName("_LightTexture0");
        const char* const keywords[5] = {"SPOT", "DIRECTIONAL", "DIRECTIONAL_COOKIE", "POINT", "POINT_COOKIE"};
        for (int i = 0; i < 5; ++i)
            keywordLight[i] = GetShaderKeywordIndex(keywords[i]);
        keywordVertexLight = GetShaderKeywordIndex("VERTEXLIGHT_ON");
    }
};

// The table is built on the first call and then kept, so a name that could not be found at that
// moment stays at -1 afterwards.
const LightSlots& Slots()
{
    static const LightSlots slots;
    return slots;
}

// Fetching the block marks it dirty, so call this only when about to write. Every write to
// built-in values here goes through it.
BuiltinShaderParams& Builtins()
{
    BuiltinShaderParams& block = GetGfxDevice().GetBuiltinParams();
    block.dirty = true;
    return block;
}

// A negative slot means the name was not found; the write is dropped rather than landing outside
// the array.
void SetVector(BuiltinShaderParams& block, int slot, const Vector4f& value)
{
    if (slot >= 0)
        block.vectors[slot] = value;
}

// Scales alpha along with the colour channels.
Vector4f ColorVector(const ColorRGBA& color, float factor)
{
    return Vector4f(color.r * factor, color.g * factor, color.b * factor, color.a * factor);
}

// The record's sharedLight may be null and the cast passes that on. Code that dereferences the
// result tests Usable or the pointer first.
const SharedLightData* LightDataOf(const VisibleLight& light)
{
    return static_cast<const SharedLightData*>(light.sharedLight);
}

const SharedLightData* LightDataOf(const ForwardBlockLight& light)
{
    return light.visible != nullptr ? LightDataOf(*light.visible) : nullptr;
}

// Area lights keep their range in a field of their own. Squared, because the attenuation formulas
// divide by the square and so need no root.
float SquaredRangeOf(const SharedLightData& light)
{
    const float range = light.m_Type == kLightArea ? light.m_AreaRange : light.m_Range;
    return range * range;
}

// Requires an index that passed Usable, since the light data is dereferenced unchecked. The result
// points at the record inside visible, so that list must neither be resized nor freed while the
// block is in use.
ForwardBlockLight BlockLightOf(const ActiveLights& visible, int32_t index, float factor)
{
    const VisibleLight& record = visible.lights[size_t(index)];
    const SharedLightData& data = *LightDataOf(record);
    ForwardBlockLight light{};
    light.visibleLight = index;
    light.flags = uint8_t((data.m_Type == kLightDirectional ? ForwardBlockLight::kDirectional : 0) |
                          (data.m_Shadows.m_Type != 0 ? ForwardBlockLight::kCastsShadows : 0) |
                          (record.shadowEligible ? ForwardBlockLight::kWithinShadowRange : 0));
    light.range = data.m_Range;
    light.position = data.GetPosition();
    light.occlusion = factor;
    light.visible = &record;
    return light;
}

// Checks the sign before the cast to size_t, which would turn -1 into a huge number. True also
// guarantees non-null light data.
bool Usable(const ActiveLights& visible, int32_t index)
{
    return index >= 0 && size_t(index) < visible.lights.size() && visible.lights[size_t(index)].sharedLight != nullptr;
}

float Clamp01(float value)
{
    return std::min(std::max(value, 0.0f), 1.0f);
}

// The fade of the light at position p between its neighbours' importances, or -1 when the light
// has no neighbour on both sides or they are of different render modes.
float FadeAt(const ObjectLightEntry* lights, uint32_t count, int32_t p)
{
    // Adding one to the unsigned position, rather than subtracting one from count, keeps the test
    // right when count is 0.
    if (p <= 0 || uint32_t(p) + 1 >= count)
        return -1.0f;
    const float before = lights[p - 1].importance, at = lights[p].importance, after = lights[p + 1].importance;
    // Written as a negated less-than so that a NaN importance also means no fade.
    if (!(before - after < kFadeImportanceGap))
        return -1.0f;
    // Nears 1 when the light is as important as the one before it and falls to 0 as the one after
    // catches up. Importances 10, 6 and 5 give (6 - 5) / (10 - 5 + 0.001), about 0.2. The small
    // constant avoids dividing by zero when all three are equal.
    return Clamp01((at - after) / (before - after + 0.001f));
}

// The default textures a light without cookie binds.
TextureHandle DefaultSpotCookie(int& dimension)
{
    // Without settings or a cookie the handle and the dimension are both 0, and the caller still
    // binds that.
    const RenderSettings* settings = GetRenderSettings();
    const Texture* cookie = settings != nullptr ? settings->GetSpotCookie() : nullptr;
    dimension = cookie != nullptr ? cookie->GetDimension() : 0;
    return cookie != nullptr ? cookie->GetTextureID() : TextureHandle(0);
}

TextureHandle DefaultAttenuation(int& dimension)
{
    const Texture* attenuation = GetBuiltinAttenuationTexture();
    dimension = attenuation != nullptr ? attenuation->GetDimension() : 0;
    return attenuation != nullptr ? attenuation->GetTextureID() : TextureHandle(0);
}

void SetWorldToLight(const SharedLightData& light)
{
    Matrix4x4f worldToLight;
    // The && order matters: the local matrix is uninitialized or unset when the computation
    // returns false, and must not be copied then. The previous matrix stays in the block in that
    // case.
    if (ComputeWorldToLightMatrix(light, worldToLight) && Slots().worldToLight >= 0)
        Builtins().matrices[Slots().worldToLight] = worldToLight;
}
} // namespace

void BuildForwardObjectLights(ForwardLightBlock& block, const ObjectLightEntry* lights, uint32_t count,
                              const ActiveLights& visible, const RenderNode& node, uint32_t flags,
                              const ForwardLightSetup& setup, float occlusionBias)
{
    block.Clear();
    if (lights == nullptr)
        count = 0;
    const bool probeLit = (flags & kForwardLightProbeLit) != 0;
    // Vertex-lit objects skip the tiers: the first eight usable lights are taken in list order,
    // with no main light, fades or harmonics. They are stored from index 0, which matches the
    // readers only because the cleared block has no pixel lights.
    if ((flags & kForwardLightVertexLit) != 0)
    {
        int32_t n = 0;
        for (uint32_t i = 0; i < count && n < kMaxVertexLitLights; ++i)
            if (Usable(visible, lights[i].lightIndex))
                block.lights[n++] = BlockLightOf(visible, lights[i].lightIndex, 1.0f);
        block.vertexLightCount = n;
        if (probeLit)
            ComputeLightOcclusionFactors(block, node, setup.lightProbes, occlusionBias);
        return;
    }

    // The positions below (the budget's and the vertex lights' fades) are those of the list the
    // object is lit by.
    dynamic_array<ObjectLightEntry> onScreen(kMemTempAlloc);
    if (setup.onScreenLightsOnly && count > 0)
    {
        onScreen.reserve(count);
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t index = lights[i].lightIndex;
            // Usable comes first because it guards the record access. Unusable entries are kept
            // here and skipped by the sorting loop.
            if (!Usable(visible, index) || !visible.lights[size_t(index)].offScreen)
                onScreen.push_back(lights[i]);
        }
        lights = onScreen.data();
        count = uint32_t(onScreen.size());
    }

    SphericalHarmonicsL2 sh;
    sh.SetZero();
    // A probe-lit object gets no ambient term here; its probe coefficients are added further down,
    // so it does not receive both.
    if (!probeLit && setup.ambientSH != nullptr)
        std::memcpy(sh.sh, setup.ambientSH, sizeof(sh.sh));
    // A layer outside 0..31 gives no bit, which also avoids an undefined shift. Such an object
    // fails the mask test and cannot take the main light from record 0.
    const uint32_t layerBit = node.layer >= 0 && node.layer < 32 ? 1u << node.layer : 0u;
    if (visible.hasMainLight && Usable(visible, 0))
    {
        const VisibleLight& main = visible.lights[0];
        // The main light must reach the object's layer and have no cookie; a directional light
        // with a cookie is left to the per-object list.
        if ((main.cullingMask & layerBit) != 0 && !LightDataOf(main)->m_HasCookie)
        {
            block.hasMainLight = true;
            block.mainLight = BlockLightOf(visible, 0, 1.0f);
        }
    }

    ForwardBlockLight pixel[kMaxForwardBlockLights];
    ForwardBlockLight vertex[kMaxBaseVertexLights];
    int32_t pixelCount = 0, vertexCount = 0;
    int32_t budgetPosition = -1;
    const bool lightmapped = (flags & kForwardLightStaticLightmap) != 0;
    if ((flags & kForwardLightNoLights) == 0)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            const int32_t index = lights[i].lightIndex;
            // Record 0, once taken as main light, is skipped if the object's list names it too, so
            // that it is not lit twice.
            if (!Usable(visible, index) || (index == 0 && block.hasMainLight))
                continue;
            const VisibleLight& record = visible.lights[size_t(index)];
            const SharedLightData& data = *LightDataOf(record);
            const int32_t mode = record.renderMode;
            // Without a main light so far, the first directional light without cookie in the list
            // takes the role, unless it is marked not important. It does not use up the pixel
            // budget.
            if (!block.hasMainLight && data.m_Type == kLightDirectional && mode != kLightRenderModeNotImportant &&
                !data.m_HasCookie)
            {
                block.hasMainLight = true;
                block.mainLight = BlockLightOf(visible, index, 1.0f);
                continue;
            }
            // Only lights in auto mode are held back by the limit. Important ones go past it but
            // still count: with a limit of 2, one important light leaves room for a single auto
            // light after it.
            const bool overBudget = mode == kLightRenderModeAuto && pixelCount >= setup.pixelLightLimit;
            const bool perPixel =
                !(mode == kLightRenderModeNotImportant || overBudget || (flags & kForwardLightNoPixelLights) != 0) &&
                pixelCount < int32_t(kMaxForwardBlockLights);
            if (perPixel)
            {
                pixel[pixelCount++] = BlockLightOf(visible, index, 1.0f);
                // Remembers the list position of the light that exactly fills the budget. An
                // important light there is not faded, and a limit of 0 never matches because the
                // count is already at least 1.
                if (pixelCount == setup.pixelLightLimit && mode != kLightRenderModeImportant)
                    budgetPosition = int32_t(i);
                continue;
            }
            // For lightmapped objects, lights that miss the pixel tier are dropped instead of
            // going to the vertex lights or harmonics.
            if (lightmapped)
                continue;
            // Vertex slots carry a position but no direction, so directional lights go to the
            // harmonics, as do local lights once four slots are taken.
            if (data.m_Type == kLightDirectional || vertexCount == kMaxBaseVertexLights)
                AddLightToSphericalHarmonics(node.worldAABB, data, sh, 1.0f);
            else
                vertex[vertexCount++] = BlockLightOf(visible, index, 1.0f);
        }
    }

    // The lights at the edges of the pixel budget and of the vertex lights fade into the tier
    // below, so that a light crossing an edge as the object moves changes smoothly.
    int32_t lastPosition = pixelCount + vertexCount - 1;
    // Position 0 is excluded along with "none", as the first light has no neighbour before it to
    // fade against.
    if ((flags & kForwardLightNoLights) == 0 && budgetPosition > 0)
    {
        const float fade = FadeAt(lights, count, budgetPosition);
        if (fade >= 0.0f)
        {
            // Set for lightmapped objects too, though for them nothing is handed to the tier
            // below.
            block.pixelFade = fade;
            const int32_t index = lights[budgetPosition].lightIndex;
            const SharedLightData& data = *LightDataOf(visible.lights[size_t(index)]);
            if (!lightmapped)
            {
                // The light stays in the pixel list, and the share it gives up, 1 - fade, is added
                // below: a fade of 0.2 puts 0.8 of a directional light into the harmonics.
                if (data.m_Type == kLightDirectional)
                    AddLightToSphericalHarmonics(node.worldAABB, data, sh, 1.0f - fade);
                else
                {
                    // With four vertex lights already, the shift below pushes out the last one, so
                    // the last position moves back by one.
                    if (vertexCount == kMaxBaseVertexLights)
                        --lastPosition;
                    const int32_t kept = std::min(vertexCount + 1, kMaxBaseVertexLights);
                    // Moves from the back to the front so that no light is overwritten before it
                    // is copied. Slot 0 becomes free for the light from the budget's edge, and
                    // SetupForwardBaseLights expects it there.
                    for (int32_t v = kept - 1; v > 0; --v)
                        vertex[v] = vertex[v - 1];
                    vertex[0] = BlockLightOf(visible, index, 1.0f);
                    vertexCount = kept;
                }
            }
        }
    }
    if (vertexCount > 0)
    {
        const float fade = FadeAt(lights, count, lastPosition);
        // FadeAt returns -1 when no light follows or the importance gap is too large; the last
        // vertex light then keeps full strength.
        block.vertexFade = fade >= 0.0f ? fade : 1.0f;
    }

    if (probeLit && node.GetLightProbeUsage() == kLightProbeUsageBlendProbes)
        for (int i = 0; i < SphericalHarmonicsL2::kFloatCount; ++i)
            sh.sh[i] += node.lightProbeSample.coefficients[i];
    std::memcpy(block.sh, sh.sh, sizeof(block.sh));
    block.pixelLightCount = pixelCount;
    // Pixel and vertex lights share one fixed array, so the vertex lights get only the room left
    // over; the least important ones are cut first.
    block.vertexLightCount = std::min<int32_t>(vertexCount, int32_t(kMaxForwardBlockLights) - pixelCount);
    for (int32_t i = 0; i < pixelCount; ++i)
        block.lights[i] = pixel[i];
    for (int32_t i = 0; i < block.vertexLightCount; ++i)
        block.lights[pixelCount + i] = vertex[i];
    // Must come after the lights and counts are stored, since it walks the block and replaces the
    // factor of 1 given to its lights so far.
    if (probeLit)
        ComputeLightOcclusionFactors(block, node, setup.lightProbes, occlusionBias);
}

void ComputeLightOcclusionFactors(ForwardLightBlock& block, const RenderNode& node, const LightProbeContext* probes,
                                  float bias)
{
    const auto factorOf = [&](const ForwardBlockLight& light)
    {
        const int32_t id = light.visible != nullptr ? light.visible->probeOcclusionLightIndex : -1;
        // No index or no probes means unoccluded, and the bias is not applied.
        if (id < 0 || probes == nullptr)
            return 1.0f;
        // A node that samples one fixed probe keeps its index where a cell's would be.
        const float occlusion = (node.settings.rendererFlags & kRendererFlagNoProbeInterpolation) != 0
                                    ? GetProbeLightOcclusion(*probes, node.lightProbeSample.tetrahedronIndex, id)
                                    : InterpolateLightOcclusion(*probes, node.lightProbeSample, id);
        // A positive bias brightens: occlusion 0.95 with a bias of 0.1 is clamped to 1.
        return std::min(std::max(occlusion + bias, 0.0f), 1.0f);
    };
    if (block.hasMainLight)
        block.mainLight.occlusion = factorOf(block.mainLight);
    const int32_t count = std::min<int32_t>(block.pixelLightCount + block.vertexLightCount, kMaxForwardBlockLights);
    for (int32_t i = 0; i < count; ++i)
        block.lights[i].occlusion = factorOf(block.lights[i]);
}

void SetupForwardBaseLights(const ForwardLightBlock& block, ShaderPassState& passState)
{
    const LightSlots& slots = Slots();
    BuiltinShaderParams& builtins = Builtins();
    const int32_t n = std::min<int32_t>(block.vertexLightCount, kMaxBaseVertexLights);
    if (n > 0)
    {
        // Slots without a light keep position 0 and attenuation 1 here; their black colour is what
        // makes them contribute nothing.
        Vector4f x(0, 0, 0, 0), y(0, 0, 0, 0), z(0, 0, 0, 0), atten(1, 1, 1, 1);
        for (int32_t i = 0; i < kMaxBaseVertexLights; ++i)
        {
            const SharedLightData* data = i < n ? LightDataOf(block.lights[block.pixelLightCount + i]) : nullptr;
            if (data == nullptr)
            {
                SetVector(builtins, slots.lightColor[i], Vector4f(0, 0, 0, 0));
                continue;
            }
            float factor = 1.0f;
            // Slot 0 is tested first, so a single vertex light that is both first and last takes 1
            // - pixelFade and not vertexFade. A pixelFade of exactly 1 means no light was faded at
            // the budget's edge.
            if (i == 0 && block.pixelFade != 1.0f)
                factor = 1.0f - block.pixelFade;
            else if (i == n - 1)
                factor = block.vertexFade;
            factor *= block.lights[block.pixelLightCount + i].occlusion;
            const Vector3f position = data->GetPosition();
            x[i] = position.x;
            y[i] = position.y;
            z[i] = position.z;
            const float squaredRange = SquaredRangeOf(*data);
            // The 25 sets the falloff 1 / (1 + 25 * d² / range²) also used by
            // AddLightToSphericalHarmonics. For a range of 10 the value is 0.25, which leaves 1/26
            // of the light at distance 10. A range of 0 gives 0 rather than a division by zero.
            atten[i] = squaredRange > 0.0f ? 25.0f / squaredRange : 0.0f;
            SetVector(builtins, slots.lightColor[i], ColorVector(data->m_ShaderData.color, factor));
        }
        SetVector(builtins, slots.fourLightPosX, x);
        SetVector(builtins, slots.fourLightPosY, y);
        SetVector(builtins, slots.fourLightPosZ, z);
        SetVector(builtins, slots.fourLightAtten, atten);
        passState.GetKeywords().Enable(slots.keywordVertexLight);
    }
    else
        passState.GetKeywords().Disable(slots.keywordVertexLight);

    const SharedLightData* main = block.hasMainLight ? LightDataOf(block.mainLight) : nullptr;
    if (main == nullptr)
    {
        // Returning here leaves the light-type keywords, the light matrix and the light texture as
        // they were.
        SetVector(builtins, slots.worldSpaceLightPos0, Vector4f(0, 0, 0, 0));
        SetVector(builtins, slots.lightColor0, Vector4f(0, 0, 0, 0));
        return;
    }
    const Vector3f forward = main->GetForward();
    // Points from the surface towards the light; a w of 0 marks a direction, where
    // SetupForwardAddLight writes 1 for a position.
    SetVector(builtins, slots.worldSpaceLightPos0, Vector4f(-forward.x, -forward.y, -forward.z, 0.0f));
    // A main light picked by BuildForwardObjectLights has no cookie, so this writes no matrix and
    // the call below sets its colour without binding a texture.
    SetWorldToLight(*main);
    SetLightKeywords(main, passState.GetKeywords());
    SetLightColorAndTexture(*main, passState, block.mainLight.occlusion);
}

void SetupForwardAddLight(const SharedLightData& light, ShaderPassState& passState, float factor)
{
    const Vector3f forward = light.GetForward();
    const Vector3f position = light.GetPosition();
    SetVector(Builtins(), Slots().worldSpaceLightPos0,
              light.m_Type == kLightDirectional ? Vector4f(-forward.x, -forward.y, -forward.z, 0.0f)
                                                : Vector4f(position.x, position.y, position.z, 1.0f));
    SetWorldToLight(light);
    SetLightKeywords(&light, passState.GetKeywords());
    SetLightColorAndTexture(light, passState, factor);
}

void SetLightColorAndTexture(const SharedLightData& light, ShaderPassState& passState, float factor)
{
    // Written before the switch, so types that bind no texture still get their colour.
    SetVector(Builtins(), Slots().lightColor0, ColorVector(light.m_ShaderData.color, factor));
    const LightCookieBinding& cookie = light.m_CookieBinding;
    // A cookie counts only when its texture exists; otherwise spot and point lights fall back to
    // the default texture and a directional light binds none.
    const bool hasCookie = light.m_HasCookie && cookie.textureID.m_ID != 0;
    TextureHandle texture(0);
    int dimension = 0;
    switch (light.m_Type)
    {
    case kLightSpot:
        texture = hasCookie ? cookie.textureID : DefaultSpotCookie(dimension);
        break;
    case kLightPoint:
        texture = hasCookie ? cookie.textureID : DefaultAttenuation(dimension);
        break;
    case kLightDirectional:
        if (!hasCookie)
            return;
        texture = cookie.textureID;
        break;
    default:
        return;
    }
    // The default lookups set dimension themselves; with a cookie they did not run and it is still
    // 0.
    if (hasCookie)
        dimension = cookie.dimension;
    passState.GetProperties().SetTextureFromID(Slots().lightTexture0, texture, dimension, 0);
}

void SetLightKeywords(const SharedLightData* light, ShaderKeywordSet& keywords)
{
    const LightSlots& slots = Slots();
    // All five are cleared first because the keyword set still holds those of the light set up
    // before, and two light types must not be on together.
    for (int keyword : slots.keywordLight)
        keywords.Disable(keyword);
    if (light == nullptr)
        return;
    switch (light->m_Type)
    {
    case kLightSpot:
        keywords.Enable(slots.keywordLight[0]);
        break;
    case kLightDirectional:
        keywords.Enable(slots.keywordLight[light->m_HasCookie ? 2 : 1]);
        break;
    case kLightPoint:
        keywords.Enable(slots.keywordLight[light->m_HasCookie ? 4 : 3]);
        break;
    default:
        break;
    }
}

bool ComputeWorldToLightMatrix(const SharedLightData& light, Matrix4x4f& out)
{
    const Matrix4x4f& world = light.m_WorldToLight;
    switch (light.m_Type)
    {
    case kLightSpot:
    {
        Matrix4x4f projection = Matrix4x4f::identity;
        // Puts a multiple of depth into w, so dividing by w narrows the cone to a fixed width.
        // With m_SpotCotangent 1, a point at x = z gets w = 2z and x / w = 0.5.
        projection.Get(3, 2) = light.m_SpotCotangent != 0.0f ? 2.0f / light.m_SpotCotangent : 0.0f;
        projection.Get(3, 3) = 0.0f;
        const float inverseRange = light.m_Range != 0.0f ? 1.0f / light.m_Range : 0.0f;
        Matrix4x4f scale;
        scale.MakeScale(Vector3f(inverseRange, inverseRange, inverseRange));
        // Applied right to left: into light space, then scaled by the range, then projected. A
        // zero range scales everything to 0 instead of dividing by zero.
        out = projection * scale * world;
        return true;
    }
    case kLightPoint:
    {
        const float inverseRange = light.m_Range != 0.0f ? 1.0f / light.m_Range : 0.0f;
        Matrix4x4f scale;
        // Unless m_WorldToLight itself scales, a point at exactly the light's range ends up at
        // length 1.
        scale.MakeScale(Vector3f(inverseRange, inverseRange, inverseRange));
        out = scale * world;
        return true;
    }
    case kLightDirectional:
    {
        if (!light.m_HasCookie)
            return false;
        const float inverseSize = light.m_CookieSize != 0.0f ? 1.0f / light.m_CookieSize : 0.0f;
        Matrix4x4f translation, scale;
        // Moves the centre of the cookie to 0.5. With a cookie size of 10, light-space x from -5
        // to 5 maps to 0 to 1; depth is flattened to 0.
        translation.MakeTranslation(Vector3f(0.5f, 0.5f, 0.0f));
        scale.MakeScale(Vector3f(inverseSize, inverseSize, 0.0f));
        out = translation * scale * world;
        return true;
    }
    default:
        return false;
    }
}

void SetupVertexLights(int count, const LightShaderData* lights, ShaderPassState& passState)
{
    const LightSlots& slots = Slots();
    // Limits count to the number of slots; with 0 the lights pointer is never read, and the loop
    // at the end darkens all eight.
    count = std::min(std::max(count, 0), kMaxVertexLitLights);
    BuiltinShaderParams& builtins = Builtins();
    const Matrix4x4f& view = GetGfxDevice().GetViewMatrix();
    bool anySpot = false, anyPoint = false;
    for (int i = 0; i < count; ++i)
    {
        const LightShaderData& light = lights[i];
        SetVector(builtins, slots.lightColor[i], ColorVector(light.color, 1.0f));
        const Vector3f position(light.position.x, light.position.y, light.position.z);
        if (light.type == kLightDirectional)
        {
            // For a directional light the position field holds a direction, so it is only rotated
            // into view space, without the view's translation, and negated to point towards the
            // light.
            const Vector3f direction = view.MultiplyVector3(position);
            SetVector(builtins, slots.lightPosition[i], Vector4f(-direction.x, -direction.y, -direction.z, 0.0f));
        }
        else
        {
            const Vector3f viewPosition = view.MultiplyPoint3(position);
            SetVector(builtins, slots.lightPosition[i], Vector4f(viewPosition.x, viewPosition.y, viewPosition.z, 1.0f));
        }
        const float squaredRange = light.range * light.range;
        const float attenuation = squaredRange > 0.0f ? 25.0f / squaredRange : 0.0f;
        // A spot light without a positive angle takes the other branch: it shines in all
        // directions and turns on neither keyword.
        if (light.type == kLightSpot && light.spotValue > 0.0f)
        {
            anySpot = true;
            const Vector3f axis =
                view.MultiplyVector3(Vector3f(light.direction.x, light.direction.y, light.direction.z));
            SetVector(builtins, slots.spotDirection[i], Vector4f(-axis.x, -axis.y, -axis.z, 0.0f));
            // spotValue is the full cone angle in degrees. For 60, outer is cos 30 = 0.866 and the
            // inner edge, at half that angle, is cos 15 = 0.966; the reciprocal of their
            // difference is about 10.
            const float radians = light.spotValue * 3.14159265f / 180.0f;
            const float outer = std::cos(radians * 0.5f);
            const float difference = std::cos(radians * 0.25f) - outer;
            SetVector(builtins, slots.lightAtten[i],
                      Vector4f(outer, difference != 0.0f ? 1.0f / difference : 1.0f, attenuation, squaredRange));
        }
        else
        {
            anyPoint = anyPoint || light.type == kLightPoint;
            SetVector(builtins, slots.spotDirection[i], Vector4f(0, 0, 1, 0));
            // A cosine of -1 is a half angle of 180 degrees, so the cone covers every direction.
            SetVector(builtins, slots.lightAtten[i], Vector4f(-1.0f, 1.0f, attenuation, squaredRange));
        }
    }
    // Slots past count may still hold the previous object's lights, so their colours are set to
    // black.
    for (int i = count; i < kMaxVertexLitLights; ++i)
    {
        SetVector(builtins, slots.lightColor[i], Vector4f(0, 0, 0, 0));
        SetVector(builtins, slots.lightPosition[i], Vector4f(0, 0, 1, 0));
    }
    SetVector(builtins, slots.vertexLightParams, Vector4f(float(count), 0.0f, 1.0f, 0.0f));
    ShaderKeywordSet& keywords = passState.GetKeywords();
    for (int keyword : slots.keywordLight)
        keywords.Disable(keyword);
    // One keyword serves the whole object, and a single spot light is enough to choose it over
    // "POINT". With directional lights only, both stay off.
    if (anySpot)
        keywords.Enable(slots.keywordLight[0]);
    else if (anyPoint)
        keywords.Enable(slots.keywordLight[3]);
}

void SetupVertexLightsFromBlock(const ForwardLightBlock& block, ShaderPassState& passState)
{
    LightShaderData records[kMaxVertexLitLights];
    int count = 0;
    const int32_t n = std::min<int32_t>(block.vertexLightCount, kMaxVertexLitLights);
    for (int32_t i = 0; i < n; ++i)
    {
        const ForwardBlockLight& light = block.lights[block.pixelLightCount + i];
        const SharedLightData* data = LightDataOf(light);
        // Lights without data are skipped and the records stay packed, so count can be smaller
        // than n. Passing this test also means light.visible is not null, which the fade below
        // relies on.
        if (data == nullptr)
            continue;
        LightShaderData& record = records[count++];
        // A copy, so scaling the colour does not touch the shared light that other objects read.
        record = data->m_ShaderData;
        const float scale = light.visible->fade * light.occlusion;
        record.color = ColorRGBA(record.color.r * scale, record.color.g * scale, record.color.b * scale, 1.0f);
    }
    SetupVertexLights(count, records, passState);
}

void SetLightScissorRect(const Rectf rects[2], bool useCurrentEye, const Rectf& viewport, bool offset, float eyeWidth,
                         GfxDevice& device)
{
    // Scales normalized values to pixels. With x = 0.25, a viewport 800 wide at x = 100 gives 300
    // with offset and 200 without. Only the origin is offset, never the size.
    const auto toPixels = [&](const Rectf& normalized, float originX)
    {
        RectInt rect;
        rect.x = int32_t(std::lround(normalized.x * viewport.width + (offset ? originX : 0.0f)));
        rect.y = int32_t(std::lround(normalized.y * viewport.height + (offset ? viewport.y : 0.0f)));
        rect.width = int32_t(std::lround(normalized.width * viewport.width));
        rect.height = int32_t(std::lround(normalized.height * viewport.height));
        return rect;
    };
    if (device.GetStereoMode() == 0)
    {
        // Outside stereo mode one rectangle is set: the second eye's only if the caller asks for
        // the current eye and that eye is active, else the first.
        const int eye = useCurrentEye && device.GetStereoActiveEye() == 1 ? 1 : 0;
        device.SetScissorRect(toPixels(rects[eye], viewport.x));
        return;
    }
    RectInt both[2] = {toPixels(rects[0], viewport.x * 0.5f), toPixels(rects[1], viewport.x * 0.5f)};
    // Applied whether or not offset is set. An eye width of 2000 moves the second rectangle by
    // 1000 pixels; widths below 1 count as 1, and the half then rounds up to one pixel.
    both[1].x += int32_t(std::lround(std::max(eyeWidth, 1.0f) * 0.5f));
    device.SetStereoScissorRects(both);
}

// The rectangle is ignored when on is false.
void SetScissorEnabled(bool on, const RectInt& rect, GfxDevice& device)
{
    if (on)
        device.SetScissorRect(rect);
    else
        device.DisableScissor();
}

void AddLightToSphericalHarmonics(const AABB& bounds, const SharedLightData& light, SphericalHarmonicsL2& sh,
                                  float weight)
{
    const ColorRGBA& color = light.m_FinalColor;
    if (light.m_Type == kLightDirectional)
    {
        // A directional light has no distance falloff, so bounds is not used and weight alone
        // scales it.
        const Vector3f forward = light.GetForward();
        sh.AddDirectionalLight(Vector3f(-forward.x, -forward.y, -forward.z),
                               ColorRGBA(color.r * weight, color.g * weight, color.b * weight, color.a * weight));
        return;
    }
    const Vector3f toLight = light.GetPosition() - bounds.GetCenter();
    const float d2 = Dot(toLight, toLight);
    // A light at the centre of the bounds has no direction; a zero vector avoids dividing by zero.
    const Vector3f direction = d2 > 1e-30f ? toLight / std::sqrt(d2) : Vector3f(0.0f, 0.0f, 0.0f);
    const Vector3f extents = bounds.GetExtent();
    const float e2 = Dot(extents, extents);
    const float r2 = SquaredRangeOf(light);
    // Distance is taken as at least the half diagonal of the bounds, so a light inside a large
    // object is not counted at its full peak for all of it.
    float attenuation = r2 > 0.0f ? 1.0f / (25.0f / r2 * std::max(d2, e2) + 1.0f) : 0.0f;
    // An object larger than the light's reach is dimmed further. With range 10 and a squared
    // extent of 400 around the light, 1/101 is multiplied by 100/400, giving about 0.0025.
    if (e2 > r2 && e2 > 0.0f)
        attenuation *= r2 / e2;
    const float scale = attenuation * weight;
    sh.AddDirectionalLight(direction, ColorRGBA(color.r * scale, color.g * scale, color.b * scale, color.a * scale));
}

void SetupForwardAddBlockLight(const ForwardBlockLight& light, ShaderPassState& passState, float fade)
{
    if (const SharedLightData* data = LightDataOf(light))
        SetupForwardAddLight(*data, passState, fade);
}

void SetBlockLightKeywords(const ForwardBlockLight* light, ShaderPassState& passState)
{
    SetLightKeywords(light != nullptr ? LightDataOf(*light) : nullptr, passState.GetKeywords());
}

void SetBlockLightScissor(const ForwardBlockLight& light, const Rectf& cameraPixelRect, GfxDevice& device)
{
    // Passes false for the current eye, so outside stereo mode the light's first rectangle is
    // used.
    if (light.visible != nullptr)
        SetLightScissorRect(light.visible->screenRects, false, cameraPixelRect, true, 0.0f, device);
}
