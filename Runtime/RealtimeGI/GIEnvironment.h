#pragma once
// What the realtime-GI runtime feeds the kit about the scene besides its surfaces: the
// environment as a small cube of linear colours, the lights that take part in GI, and 128-bit
// change hashes of the environment, of a material and of a light, so the runtime re-solves only
// when one of them changed. Main thread, during the frame's GI update.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Math/Color.h"

#include <cstdint>

class Light;
class Material;

// Lightmapping masks of a light.
enum : int32_t
{
    kGILightMaskRealtime = 0x10001,
    kGILightMaskBakedMixed = 0x20001,
    kGILightMaskBaked = 0x20002,
    kGILightMaskMixedShadowmask = 0x20004,
    kGILightMaskMixedSubtractiveShadowed = 0x20008,
};

// Writes 6 x size x size linear RGBA texels, faces +X, -X, +Y, -Y, +Z, -Z, each row-major, from
// the scene's render settings: the skybox captured on the device (ambient mode 0 with a sky
// material), the sky, equator and ground colours (mode 1), or the one sky colour. False when the
// output is null, there are no render settings or the capture fails (the output may then be
// partly written and the caller keeps its previous environment).
bool RenderEnvironmentCube(int size, ColorRGBA* output);

// A face texel from a captured image value v (0..1 for 8-bit images already divided by 255):
// with gamma input the linear of m x v, otherwise the linear of m x (v taken to gamma: the
// curve for float images, the power 1/2.2 for 8-bit ones).
float EnvironmentTexelToLinear(float value, float multiplier, bool gammaInput, bool eightBitImage);

Hash128 ComputeEnvironmentHash();
// Zero for no material. Texture references do not count, their scale and offset do.
Hash128 ComputeMaterialHash(const Material* material);
Hash128 ComputeLightHash(Light& light);
int32_t ComputeLightmappingMask(const Light& light, int mixedLightingMode);

// Appends the registered lights that take part: not persistent, enabled on an active game
// object, of positive intensity when asked, whose mask (computed or stored) shares a bit with
// mask. Returns how many were appended.
int GatherGILights(dynamic_array<Light*>& lights, int32_t mask, bool useComputedMask, bool requirePositiveIntensity,
                   int mixedLightingMode);
int GatherGILights(dynamic_array<Light*>& lights, int32_t mask);

// The loaded light of that id when its class is exactly Light; nothing is loaded.
Light* FindLightById(int32_t instanceId);
