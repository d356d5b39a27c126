#pragma once
// The small textures the engine makes in code once at graphics start-up: plain colours, the
// normal-map neutral, lookup ramps for lights and specular highlights, seeded random rotations,
// dither masks and a default texture of every dimension the device supports. Shaders reach them
// through the device's builtin texture parameters, bound once here, and through the default
// binding of each dimension, which a material slot without a texture falls back to.
//
// The textures are kept by instance id, so an accessor answers null once a texture is gone (a
// runtime torn down by a test); they are never destroyed by this code. Main thread.

#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class Cubemap;
class Texture;
class Texture2D;

// A texture value as the render loop keeps it: five words.
struct TexturePropertyValue
{
    TextureHandle texture;
    int32_t dimension = 0;
    int32_t declaredDimension = 1; // 1 = any
    int32_t flags = 0;
    int32_t extra = -1;

    // Stores the texture and its dimension, logs when a texture (or a dimension) is given that
    // the slot's declared dimension does not take, then stores the flags. name names the slot
    // in the message.
    static void Set(TexturePropertyValue& slot, TextureHandle texture, int dimension, int flags, int32_t name);
    static void Set(BuiltinTextureBinding& slot, TextureHandle texture, int dimension, int flags, int32_t name);
};

// Makes every builtin texture, binds the device's builtin texture parameters and sets the
// default bindings; a second call does nothing.
void InitializeBuiltinTextures();
// Lets the next InitializeBuiltinTextures make the set again from the seeded state (a new
// runtime in the same process, tests).
void ResetBuiltinTexturesState();
// Deletes what is left of the set, takes its textures away as the defaults and resets the state
// as above (the runtime's shutdown, tests that make the set on a device of their own).
void DeleteBuiltinTextures();

Texture2D* GetBuiltinBlackTexture();
TextureHandle GetBuiltinBlackTextureHandle();
Cubemap* GetBuiltinBlackCubeTexture();
TextureHandle GetBuiltinBlackCubeTextureHandle();
Texture2D* GetBuiltinHaloTexture();
Texture2D* GetBuiltinAttenuationTexture();
// A builtin texture by its name ("VirelWhite", "VirelDitherMask3D", ...), null when it was not
// made.
Texture* FindBuiltinTexture(const char* name);

// The default texture id of a dimension (0 none .. 6 cube array); none before the builtin
// textures exist, for a dimension the device lacks, and for a dimension out of range.
TextureHandle GetDefaultTextureId(int dimension);
// The default binding record of a dimension (dimension 0 for one out of range).
const TexturePropertyValue& GetDefaultTexturePropertyValue(int dimension);

// 1 / (1 + 25 d) of the squared normalised distance d, faded linearly to 0 between 0.64 and 1.
float ComputeLightAttenuation(float squaredDistance);
