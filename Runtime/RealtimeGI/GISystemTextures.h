#pragma once
// The textures that show a GI system's inputs and outputs: each kind has its texture format,
// lightmap format, data colour space and filtering, and starts with every texel zero. Main
// thread; the texture is a new engine object (hide flags 61) that the caller owns.

class Texture2D;

enum GITextureKind
{
    kGITextureCharting = 0,
    kGITextureAlbedo = 1,
    kGITextureEmissive = 2,
    kGITextureIrradiance = 3,
    kGITextureDirectionality = 4,
    kGITextureBaked = 5,
    kGITextureBakedDirectional = 6,
    kGITextureInputWorkspace = 7,
    kGITextureBakedAlbedo = 9,
    kGITextureBakedEmissive = 10,
    kGITextureBakedCharting = 11,
    kGITextureBakedTexelValidity = 12,
};

// Null when the texture cannot be made (a size or format the device refuses; logged there). An
// unknown kind logs "Explicitly handle all the GI texture types in BuildSystemTexture." and
// makes an unsuffixed 8-bit texture.
// A texture format of 0 or more stands in for the kind's own (for a debug texture that holds
// its content in another form); the kind still gives the name and the other settings.
Texture2D* BuildSystemTexture(int width, int height, int kind, int textureFormat = -1);
