#pragma once
// ConvertImage: converts pixel data from one graphics format into another on the CPU, for the
// uploads that must replace a format the device cannot sample and for readbacks into images of
// another format. Between the formats the CPU pixel engine knows (the 8-bit RGBA orders, Alpha8,
// R5G6B5, RGBA4, half and single floats) the conversion is the engine's (PixelBlit.h), the one CPU
// images use; the other uncompressed colour formats convert into each other through their channel
// values (8-, 16- and 32-bit normalized and integer channels, the packed 10-bit layouts,
// shared-exponent and packed floats). ETC, ETC2, EAC, PVRTC and ASTC blocks decode through the
// software decoders of TextureDecompression. Other compressed formats (S3TC, BC, ATC) have no
// decoder, and depth, stencil, video and the extended-range
// formats are not converted.
//
// The source is count slices of width x height texels, each ComputeGfxImageSize bytes, rows and
// blocks tightly packed. The destination is count slices of height rows rowPitch bytes apart
// (0: width x block size); it must hold count x height x that pitch bytes. sRGB-encoded values
// pass through as they are: the fallback of an sRGB format is an sRGB format.
//
// Any thread may call it. A pair it cannot convert, or bad sizes, are logged as an error and
// answered with false; the destination may then hold part of the result.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>
#include <cstdint>

// Whether ConvertImage can turn the one format into the other.
bool CanConvertImage(GfxFormat sourceFormat, GfxFormat destinationFormat);

bool ConvertImage(GfxFormat sourceFormat, const void* source, GfxFormat destinationFormat, void* destination,
                  size_t rowPitch, int width, int height, int count);

// The shared-exponent texel (RGB9E5: red bits 0-8, green 9-17, blue 18-26, exponent 27-31) of
// three channel values, packed as the conversions pack it.
uint32_t PackRGB9E5(float r, float g, float b);
