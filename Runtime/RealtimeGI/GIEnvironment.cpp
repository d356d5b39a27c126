/*
 * Turns the scene's ambient settings into six square faces of linear colour, and produces the
 * hashes and light lists that go with realtime GI input. The environment comes from a skybox drawn
 * on the device and read back, from three ambient colours, or from one flat sky colour;
 * ComputeEnvironmentHash picks its branch by the same mode and skybox test as
 * RenderEnvironmentCube, so the two must change together. The hashes run through one chained
 * 128-bit hash in which the order and size of each step matter. Lights are gathered by testing a
 * mask, either stored with the light or worked out from its type, lightmapping setting and the
 * mixed lighting mode.
 */
#include "Runtime/RealtimeGI/GIEnvironment.h"

#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Hash/SpookyHash.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightRegistry.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Rows of each face's view rotation: x, y and z.
const float kFaceViews[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};
// A six-pass sky shader's pass for each face.
const int kFaceSkyboxPass[6] = {2, 3, 4, 5, 0, 1};

// A running 128-bit hash: every step seeds the next.
struct HashChain
{
    // Both words are the seed going into a step and the result coming out of it, so a chain can
    // also be started from an existing hash by assigning them, as ComputeEnvironmentHash does.
    uint64_t first = 0;
    uint64_t second = 0;
    void Add(const void* data, size_t length) { SpookyHash128(data, length, &first, &second); }
    // Hashes the raw bytes of the value, so its type matters as well: a flag added as uint8_t
    // gives another hash than the same flag as int32_t.
    template <typename T> void AddValue(const T& value) { Add(&value, sizeof(T)); }
    void Add(const Hash128& hash) { Add(hash.bytes, sizeof(hash.bytes)); }
    Hash128 Result() const { return Hash128(first, second); }
};

// Alpha is passed through, as it is not a colour component.
ColorRGBA LinearOf(const ColorRGBA& colour)
{
    return ColorRGBA(GammaToLinearSpace(colour.r), GammaToLinearSpace(colour.g), GammaToLinearSpace(colour.b),
                     colour.a);
}

void FillFace(ColorRGBA* face, int size, const ColorRGBA& colour)
{
    std::fill(face, face + size_t(size) * size_t(size), colour);
}

// Clamps, then rounds to the nearest step: 0.5 gives 128, 2.0 gives 255 and -1.0 gives 0.
uint8_t ToByte(float value)
{
    return uint8_t(std::min(std::max(value, 0.0f), 1.0f) * 255.0f + 0.5f);
}

// The sun's direction: its transform applied to -z, or -z without a sun.
Vector3f SunDirection(const RenderSettings& settings)
{
    Light* sun = settings.GetSunLight();
    if (sun == nullptr)
        return Vector3f(0.0f, 0.0f, -1.0f);
    // The light's data is read only after pending transform changes are synced, since the matrix
    // used below comes from it.
    sun->SyncTransformChanges();
    return sun->GetLightData().m_LightToWorld.MultiplyVector3(Vector3f(0.0f, 0.0f, -1.0f));
}

int FindBuiltinVector(const char* name)
{
    // The -1 tells callers that the shader parameter does not exist; they test for it before
    // indexing the vector array.
    int index = -1;
    return FindBuiltinVectorParam(name, &index) ? index : -1;
}

// Writes one captured face: image channels R, G, B taken to linear with the multiplier, alpha 1.
void WriteCapturedFace(const ImageRef& image, bool gammaInput, float multiplier, ColorRGBA* face)
{
    const bool eightBit = image.format == kTexFormatARGB32;
    for (int y = 0; y < image.height; ++y)
    {
        const uint8_t* row = image.RowPointer(y);
        for (int x = 0; x < image.width; ++x)
        {
            float rgb[3];
            // An ARGB32 texel is four bytes with alpha first, hence the + 1. A float texel is 16
            // bytes with red first, and copying 12 of them leaves its alpha out.
            if (eightBit)
                for (int c = 0; c < 3; ++c)
                    rgb[c] = row[x * 4 + 1 + c] / 255.0f;
            else
                memcpy(rgb, row + x * 16, sizeof(rgb));
            ColorRGBA& out = face[size_t(y) * size_t(image.width) + size_t(x)];
            out.r = EnvironmentTexelToLinear(rgb[0], multiplier, gammaInput, eightBit);
            out.g = EnvironmentTexelToLinear(rgb[1], multiplier, gammaInput, eightBit);
            out.b = EnvironmentTexelToLinear(rgb[2], multiplier, gammaInput, eightBit);
            out.a = 1.0f;
        }
    }
}

// Draws the skybox once per cube face into a temporary target and converts each read-back into
// output. It returns false without a device, a valid device state, a pool or a target. If a
// read-back fails the loop stops, but the device state is still put back; the faces before the
// failed one have then been written already, so output must not be used after a false result.
bool CaptureSkybox(Material& skybox, const RenderSettings& settings, int size, float multiplier, ColorRGBA* output)
{
    if (!IsGfxDevicePresent())
        return false;
    GfxDevice& device = GetGfxDevice();
    // The capture may be called inside or outside a frame. Only a frame begun here is ended here,
    // and each return below this point has to go through endFrame.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    const auto endFrame = [&]
    {
        if (beganFrame)
            device.EndFrame();
    };
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (!device.IsValidState() || pool == nullptr)
        return endFrame(), false;

    RenderTexture* target = nullptr;
    ImageBuffer image;
    // Half-float is preferred because it keeps sky values above 1. The image is given a matching
    // CPU format, and WriteCapturedFace later chooses its decoding from that format.
    if (GetGraphicsCaps().supportsRenderTextureFormat[kRTFormatARGBHalf])
    {
        target = pool->Acquire(size, size, 1, kRTFormatARGBHalf, 0, 1, 1, 1, 0);
        image.Reformat(size, size, kTexFormatRGBAFloat, true);
    }
    // Reached when half-float is unsupported or when the pool gave no such target; the image is
    // then reformatted to 8 bits to stay in step with the target.
    if (target == nullptr)
    {
        target = pool->Acquire(size, size, 1, kRTFormatARGB32, 0, 1, 1, 1, 0);
        image.Reformat(size, size, kTexFormatARGB32, true);
    }
    if (target == nullptr)
        return endFrame(), false;

    // Target, viewport, sRGB write and the two light vectors are shared device state that the
    // capture disturbs, so they are saved before the first change and written back after the last
    // face.
    RenderTexture* savedTarget = RenderTexture::GetActive();
    const RectInt savedViewport = device.GetViewport();
    const bool savedSRGB = device.GetSRGBWrite();
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    const int lightPosition = FindBuiltinVector("_WorldSpaceLightPos0");
    const int lightColor = FindBuiltinVector("_LightColor0");
    const Vector4f savedLightPosition = lightPosition >= 0 ? builtins.vectors[lightPosition] : Vector4f();
    const Vector4f savedLightColor = lightColor >= 0 ? builtins.vectors[lightColor] : Vector4f();
    bool captured = true;
    {
        // The inner block bounds the lifetime of this scope object: it is destroyed while the
        // capture target is still active, before the previous target and viewport are set again.
        DeviceMatricesScope matrices;
        RenderTexture::SetActive(target);
        device.SetUserBackfaceMode(true);
        Matrix4x4f projection;
        // A 90 degree square view covers exactly one cube face, so the six faces meet without gap
        // or overlap.
        projection.MakePerspective(90.0f, 1.0f, 0.1f, 10.0f);
        device.SetProjectionMatrix(projection);
        device.SetWorldMatrix(Matrix4x4f::identity);
        SetupSkyboxLighting(device);
        // The sun is written after SetupSkyboxLighting so that these values are the ones the sky
        // shader sees. The w of 0 marks a direction rather than a position, and the black light
        // colour removes whatever the shader multiplies by _LightColor0.
        const Vector3f sun = SunDirection(settings);
        if (lightPosition >= 0)
            builtins.vectors[lightPosition].Set(sun.x, sun.y, sun.z, 0.0f);
        if (lightColor >= 0)
            builtins.vectors[lightColor].Set(0.0f, 0.0f, 0.0f, 0.0f);

        // Tells the conversion whether the texels read back are to be taken as gamma values; only
        // a target without sRGB read-write in the linear colour space counts as linear.
        const bool gammaInput = target->UsesSRGBReadWrite() || GetActiveColorSpace() != kLinearColorSpace;
        const Shader* shader = skybox.m_Shader.Get();
        const RuntimeSubShader* subShader = shader != nullptr ? shader->GetActiveSubShader() : nullptr;
        // Exactly six passes are taken as one pass per side of the sky, so each face draws just
        // its own. Another count, or no active subshader, draws the whole sphere into each face.
        const bool sixPasses = subShader != nullptr && subShader->m_Passes.size() == 6;
        const float clearColour[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int face = 0; face < 6 && captured; ++face)
        {
            // The third row is the opposite of the direction looked along, as the camera looks
            // down its own -z: face 0 has (-1, 0, 0) there and so sees +X.
            Matrix4x4f view = Matrix4x4f::identity;
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 3; ++column)
                    view.Get(row, column) = kFaceViews[face][row][column];
            device.SetViewMatrix(view);
            device.Clear(kGfxClearAll, clearColour, 1.0f, 0);
            if (sixPasses)
                DrawSkyboxCubeFace(skybox, kFaceSkyboxPass[face]);
            else
                DrawSkyboxSphere(skybox);
            captured = device.ReadbackImage(image, 0, 0, size, size, 0, 0);
            // Read-backs come bottom row first: the face is written top row first.
            if (captured)
            {
                image.FlipRows();
                WriteCapturedFace(image, gammaInput, multiplier, output + size_t(face) * size_t(size) * size_t(size));
            }
        }
        device.SetUserBackfaceMode(false);
    }
    if (lightPosition >= 0)
        builtins.vectors[lightPosition] = savedLightPosition;
    if (lightColor >= 0)
        builtins.vectors[lightColor] = savedLightColor;
    RenderTexture::SetActive(savedTarget);
    device.SetViewport(savedViewport);
    device.SetSRGBWrite(savedSRGB);
    // The target goes back to the pool only after the previous one is active again.
    pool->Release(target);
    endFrame();
    return captured;
}

// Without lightmap settings the boost is 1.
float AlbedoBoost()
{
    const LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? settings->GetGISettings().m_AlbedoBoost : 1.0f;
}

// Every element x 1000 + 0.5, truncated: small float noise does not change the hash.
Hash128 QuantisedHash(const float* values, int count)
{
    // Room for one 4x4 matrix, the largest input used here: count must not exceed 16. A component
    // of 0.7071 becomes 707.6 and is stored as 707, as is 0.70712.
    int32_t quantised[16];
    for (int i = 0; i < count; ++i)
        quantised[i] = int32_t(values[i] * 1000.0f + 0.5f);
    HashChain chain;
    chain.Add(quantised, size_t(count) * 4);
    return chain.Result();
}

void AddColour(HashChain& chain, const ColorRGBA& colour)
{
    const ColorRGBA linear = LinearOf(colour);
    const float values[4] = {linear.r, linear.g, linear.b, linear.a};
    chain.Add(values, sizeof(values));
}
} // namespace

// Applies the multiplier in gamma space whatever the input is, then converts to linear. Linear
// input is therefore taken to gamma first, by a plain 1/2.2 power for 8-bit images and by
// LinearToGammaSpace for float ones. Since the gamma curve bends upwards, a multiplier of 2 more
// than doubles the linear result.
float EnvironmentTexelToLinear(float value, float multiplier, bool gammaInput, bool eightBitImage)
{
    if (gammaInput)
        return GammaToLinearSpace(multiplier * value);
    float gamma = 0.0f;
    if (eightBitImage)
        gamma = value == 0.0f ? 0.0f : std::pow(value, 1.0f / 2.2f);
    else
        gamma = LinearToGammaSpace(value);
    return GammaToLinearSpace(multiplier * gamma);
}

// Output must hold 6 * size * size texels, stored face after face: with size 4 a face has 16
// texels and face 2 starts at index 32. Mode 0 without a skybox material falls through to the flat
// sky colour, like the modes other than 1. The ambient intensity is passed on for a skybox only.
// Returns false on null output, missing settings or a size of 0 or less.
bool RenderEnvironmentCube(int size, ColorRGBA* output)
{
    const RenderSettings* settings = GetRenderSettings();
    if (output == nullptr || settings == nullptr || size <= 0)
        return false;
    const size_t faceTexels = size_t(size) * size_t(size);
    const int mode = settings->GetAmbientMode();
    Material* skybox = mode == 0 ? settings->GetSkyboxMaterial() : nullptr;
    if (skybox != nullptr)
        return CaptureSkybox(*skybox, *settings, size, settings->GetAmbientIntensity(), output);
    if (mode == 1)
    {
        // +X, -X, +Y, -Y, +Z, -Z: the equator all round, the sky above and the ground below,
        // each through 8 bits as an image of the colour would be.
        const ColorRGBA* faces[6] = {&settings->GetAmbientEquatorColor(), &settings->GetAmbientEquatorColor(),
                                     &settings->GetAmbientSkyColor(),     &settings->GetAmbientGroundColor(),
                                     &settings->GetAmbientEquatorColor(), &settings->GetAmbientEquatorColor()};
        for (int face = 0; face < 6; ++face)
        {
            const ColorRGBA& c = *faces[face];
            // Going through a byte limits and steps the colour: 0.5 becomes 128 / 255, about
            // 0.502, and anything above 1 becomes 1. The flat colour further down is not limited
            // in this way.
            const ColorRGBA texel(EnvironmentTexelToLinear(ToByte(c.r) / 255.0f, 1.0f, true, true),
                                  EnvironmentTexelToLinear(ToByte(c.g) / 255.0f, 1.0f, true, true),
                                  EnvironmentTexelToLinear(ToByte(c.b) / 255.0f, 1.0f, true, true), 1.0f);
            FillFace(output + size_t(face) * faceTexels, size, texel);
        }
        return true;
    }
    const ColorRGBA sky = LinearOf(settings->GetAmbientSkyColor());
    for (int face = 0; face < 6; ++face)
        FillFace(output + size_t(face) * faceTexels, size, sky);
    return true;
}

// Hashes each saved property on its own, sorts those hashes and chains them, so that the result
// does not depend on map order. A texture property contributes its name, scale and offset. A null
// material gives the default hash.
Hash128 ComputeMaterialHash(const Material* material)
{
    if (material == nullptr)
        return Hash128();
    const VirelPropertySheet& sheet = material->m_SavedProperties;
    dynamic_array<Hash128> entries(kMemTempAlloc);
    const auto entry = [&entries](int32_t name, const void* value, size_t size)
    {
        HashChain chain;
        // The name's text is hashed instead of its id, because ids are not the same from run to
        // run.
        const char* text = FastPropertyName::GetName(name);
        chain.Add(text, strlen(text));
        chain.Add(value, size);
        entries.push_back(chain.Result());
    };
    for (const auto& texture : sheet.m_TexEnvs)
    {
        const Vector2f scaleOffset[2] = {texture.second.m_Scale, texture.second.m_Offset};
        entry(texture.first, scaleOffset, sizeof(scaleOffset));
    }
    for (const auto& value : sheet.m_Floats)
        entry(value.first, &value.second, sizeof(value.second));
    for (const auto& colour : sheet.m_Colors)
        entry(colour.first, &colour.second, sizeof(colour.second));
    // The order of the maps is the order of the ids, which differ between runs: sort by value.
    std::sort(entries.begin(), entries.end(),
              [](const Hash128& a, const Hash128& b)
              { return a.GetWord(0) != b.GetWord(0) ? a.GetWord(0) < b.GetWord(0) : a.GetWord(1) < b.GetWord(1); });
    HashChain chain;
    for (const Hash128& entry : entries)
        chain.Add(entry);
    chain.AddValue(material->m_LightmapFlags);
    const core::string& keywords = material->GetShaderKeywords();
    chain.Add(keywords.c_str(), keywords.size());
    // Colour space and albedo boost are not part of the material, but a change of either has to
    // give a new hash too.
    chain.AddValue(int32_t(GetActiveColorSpace()));
    chain.AddValue(AlbedoBoost());
    return chain.Result();
}

// Identifies the environment by the settings its branch uses: with a skybox the ambient colours
// play no part, and without one the intensity and the sun play none. Missing settings give the
// default hash.
Hash128 ComputeEnvironmentHash()
{
    const RenderSettings* settings = GetRenderSettings();
    if (settings == nullptr)
        return Hash128();
    const int32_t mode = settings->GetAmbientMode();
    Material* skybox = mode == 0 ? settings->GetSkyboxMaterial() : nullptr;
    HashChain chain;
    if (skybox != nullptr)
    {
        const Hash128 material = ComputeMaterialHash(skybox);
        // The material's hash becomes the seed of the chain instead of being added as data.
        chain.first = material.GetWord(0);
        chain.second = material.GetWord(1);
        chain.Add(Hash128());
        const Vector3f sun = SunDirection(*settings);
        const float direction[3] = {sun.x, sun.y, sun.z};
        // Quantised, so that tiny changes in the sun's rotation mostly leave the hash as it was;
        // the intensity below is hashed exactly.
        chain.Add(QuantisedHash(direction, 3));
        chain.AddValue(settings->GetAmbientIntensity());
    }
    else if (mode == 1)
    {
        AddColour(chain, settings->GetAmbientSkyColor());
        AddColour(chain, settings->GetAmbientEquatorColor());
        AddColour(chain, settings->GetAmbientGroundColor());
    }
    else
    {
        const ColorRGBA& sky = settings->GetAmbientSkyColor();
        // A black sky adds no step, so its hash rests on the mode and the constant below alone,
        // whatever its alpha.
        if (sky.r != 0.0f || sky.g != 0.0f || sky.b != 0.0f)
            AddColour(chain, sky);
    }
    chain.AddValue(mode);
    // A fixed last step for all branches; another value here would change every environment hash
    // made from settings.
    chain.AddValue(int32_t(0x0C02D526));
    return chain.Result();
}

// Covers the light's placement, shape, colour, intensities and shadow type, plus the two
// project-wide switches for how intensity and colour temperature are read. Only the matrix is
// quantised; the other values count to the last bit.
Hash128 ComputeLightHash(Light& light)
{
    light.SyncTransformChanges();
    const SharedLightData& data = light.GetLightData();
    HashChain chain;
    chain.AddValue(data.m_Type);
    Matrix4x4f world = data.m_LightToWorld;
    if (data.m_Type == 1)
    {
        // A directional light lights the same wherever it stands.
        world[12] = world[13] = world[14] = 0.0f;
        world[15] = 1.0f;
    }
    chain.Add(QuantisedHash(world.m_Data, 16));
    // Type 3 keeps its range in a field of its own, so a change to the other range does not alter
    // its hash.
    const float range = data.m_Type == 3 ? data.m_AreaRange : data.m_Range;
    chain.AddValue(range);
    chain.AddValue(data.m_SpotAngle);
    chain.AddValue(data.m_Color);
    chain.AddValue(data.m_Intensity);
    chain.AddValue(data.m_BounceIntensity);
    chain.AddValue(data.m_Shadows.m_Type);
    chain.AddValue(data.m_ColorTemperature);
    const GraphicsSettings* graphics = GetGraphicsSettings();
    // Missing graphics settings count as both switches being off.
    const uint8_t linearIntensity = graphics != nullptr && graphics->GetLightsUseLinearIntensity() ? 1 : 0;
    const uint8_t colorTemperature = graphics != nullptr && graphics->GetLightsUseColorTemperature() ? 1 : 0;
    chain.AddValue(linearIntensity);
    chain.AddValue(colorTemperature);
    // Constant bytes still advance the chain, so dropping these three steps, or joining them into
    // one, would change every light hash.
    const uint8_t zeros[8] = {};
    chain.Add(zeros, 4);
    chain.Add(zeros, 4);
    chain.Add(zeros, 8);
    return chain.Result();
}

// Type 3 is baked whatever its lightmapping setting says. Only a setting of 1 looks at the mixed
// lighting mode, where mode 2 further separates lights with shadows from those without; an unknown
// mode or setting falls back to realtime.
int32_t ComputeLightmappingMask(const Light& light, int mixedLightingMode)
{
    const SharedLightData& data = light.GetLightData();
    if (data.m_Type == 3)
        return kGILightMaskBaked;
    if (data.m_Lightmapping == 1)
    {
        switch (mixedLightingMode)
        {
        case 2:
            return data.m_Shadows.m_Type != 0 ? kGILightMaskMixedSubtractiveShadowed : kGILightMaskBakedMixed;
        case 1:
            return kGILightMaskMixedShadowmask;
        case 0:
            return kGILightMaskBakedMixed;
        default:
            return kGILightMaskRealtime;
        }
    }
    if (data.m_Lightmapping == 2)
        return kGILightMaskBaked;
    return kGILightMaskRealtime;
}

// Appends to the list without clearing it and returns how many were added, which can be less than
// the list's size. The mixed lighting mode matters only when useComputedMask is set; otherwise the
// mask stored in the light's data is used.
int GatherGILights(dynamic_array<Light*>& lights, int32_t mask, bool useComputedMask, bool requirePositiveIntensity,
                   int mixedLightingMode)
{
    const LightRegistry* registry = GetLightRegistry();
    if (registry == nullptr)
        return 0;
    int appended = 0;
    for (Light* light = registry->First(); light != nullptr; light = registry->Next(*light))
    {
        // The null test on the game object has to come before GetGameObject, which is used as a
        // reference in the last condition.
        if (light->IsPersistent() || !light->GetEnabled() || light->GetGameObjectPtr() == nullptr ||
            !light->GetGameObject().IsActiveInHierarchy())
            continue;
        // Written as a negated comparison so that a NaN intensity is skipped along with zero and
        // negative ones.
        if (requirePositiveIntensity && !(light->GetLightData().m_Intensity > 0.0f))
            continue;
        const int32_t lightMask = useComputedMask ? ComputeLightmappingMask(*light, mixedLightingMode)
                                                  : int32_t(light->GetLightData().GetLightmappingMask());
        // One shared bit is enough for a light to be taken; a mask of 0 takes none.
        if ((lightMask & mask) == 0)
            continue;
        lights.push_back(light);
        ++appended;
    }
    return appended;
}

// The usual choice: stored masks and positive intensity only. The final 0 has no effect, since no
// mask is computed.
int GatherGILights(dynamic_array<Light*>& lights, int32_t mask)
{
    return GatherGILights(lights, mask, false, true, 0);
}

// Gives null for an id without an object and for an object of another type. The type has to match
// exactly, which is what makes the static_cast valid.
Light* FindLightById(int32_t instanceId)
{
    Object* object = Object::IDToPointer(instanceId);
    return object != nullptr && object->GetType() == Light::GetTypeStatic() ? static_cast<Light*>(object) : nullptr;
}
