#pragma once
// Image loading: PNG or JPEG bytes decoded into a Texture2D, which is re-created at the image's
// size when it does not already hold pixels of that size and format. A JPEG (first byte 0xFF)
// becomes RGB24, a PNG (first byte 0x89) ARGB32, with the image's first row in the texture's last
// row. Bytes that are neither, that fail to decode, or whose header claims more than a texture
// may hold (a side beyond the device's largest texture, more pixels than the data can carry or
// than GetMaxLoadedImagePixels; all checked before any pixels are made) are logged and leave the
// texture as the 8 by 8 RGB24 error image (a red question mark on white). Either way the
// pixels are then applied, so the answer is true unless the texture refuses even the error image.
//
// Main thread (it re-creates and applies the texture); each load uses its own decoder.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>
#include <cstdint>

class Texture2D;

// The error image's pixels, bottom row first: kErrorImageSize by kErrorImageSize of RGB24.
constexpr int kErrorImageSize = 8;
extern const uint8_t kErrorImagePixels[kErrorImageSize * kErrorImageSize * 3];

// The keep-compressed request of a load into a texture of the format: 2 for DXT1, DXT3 and
// DXT5, else 0. No device here compresses loaded images, so a request changes nothing yet.
int GetKeepCompressedRequest(TextureFormat currentFormat);

// markNonReadable makes the texture non-readable with its data discarded, so that applying it
// drops the CPU copy.
bool LoadImageIntoTexture(Texture2D& texture, const uint8_t* data, size_t length, int keepCompressedRequest,
                          bool markNonReadable);

// The most pixels (width x height) an image may have to be loaded; a process setting, default
// kDefaultMaxLoadedImagePixels (4096 x 4096: 64 MB of ARGB32). Images beyond it load as the error
// image. Main thread.
constexpr uint64_t kDefaultMaxLoadedImagePixels = uint64_t(4096) * 4096;
uint64_t GetMaxLoadedImagePixels();
void SetMaxLoadedImagePixels(uint64_t pixels);

// Adds the image-conversion module's entries to the runtime lifecycle lists (registered,
// initialise and cleanup); they have nothing to do. Once per process.
void RegisterImageConversionModule();
