#pragma once
// The CPU pixel engine: copies one image into another with format conversion, scales with
// nearest or fixed-point bilinear sampling, places an image at an offset clipped to the
// destination, flips rows and fills with a colour under a channel mask. It works on ImageRef
// views of the uncompressed texture formats, row by row, through small per-format row functions
// held in constant tables, so each row runs one tight loop without per-pixel format dispatch.
//
// Any thread may call it: the tables are constant and every call works only on the images it is
// given and on scratch memory of its own (TempAlloc). Images without data (empty size, no
// pointer, a format without CPU pixel access) take part in nothing. A copy that would need a
// conversion the engine has no row functions for (YUV, RG16, R8 and shared-exponent images
// against another format), a scaled copy between two different float formats and a fill of a
// float image are refused with a logged error and write nothing. Reads and writes stay inside
// width x height pixels of each image.

#include "Runtime/GfxDevice/ImageRef.h"

#include <cstdint>

struct ColorRGBA32;

// One row's work. Converters read count pixels at src and write them at dst; scalers write count
// destination pixels from the source row (and the row below, for bilinear) at the unsigned 16.16
// positions x, x + step, ...; the vertical fraction is 0..65535 for the packed scalers and that
// value / 65536 for the float ones. sourceCount is the source row's pixel count: the scalers never
// read past it (the right-hand neighbour of the last pixel is the last pixel).
struct RowJob
{
    uint8_t* dst;
    const uint8_t* src;
    const uint8_t* src2;
    int64_t count;
    uint32_t x;
    uint32_t step;
    uint32_t fraction;
    float fractionFloat;
    int64_t sourceCount;
};

typedef void (*PixelRowFunction)(const RowJob& job);

struct PixelChannelLayout
{
    int32_t bits;  // field width; 1 for a present float or half channel
    int32_t shift; // lowest bit in the little-endian pixel word; the component index for floats
    uint32_t mask; // the field's bits; 1 << index for floats
};

struct PixelFormatLayout
{
    uint8_t isPacked;
    uint8_t isFloat;
    uint8_t isHalf;
    int32_t bytesPerPixel;
    PixelChannelLayout luminance, alpha, red, green, blue;
};

// The layout of a format; formats outside the engine's table get the RGBA32 layout.
const PixelFormatLayout& GetPixelFormatLayout(TextureFormat format);

enum PixelRowKind
{
    kPixelRowConvert = 0,  // the direct converter of the pair, or null
    kPixelRowNearest = 1,  // the nearest scaler for the source format's bytes per pixel
    kPixelRowBilinear = 2, // the bilinear scaler of the source format, or null
};
PixelRowFunction GetPixelRowFunction(TextureFormat source, TextureFormat destination, int kind);

// Converts rows from one format into another, in one step or through an ARGB32 scratch row that
// it owns (grown to the longest row seen, the pixel after the last zeroed).
class RowConverter
{
public:
    RowConverter() = default;
    ~RowConverter();
    RowConverter(const RowConverter&) = delete;
    RowConverter& operator=(const RowConverter&) = delete;

    bool IsValid() const { return m_First != nullptr; }
    bool IsTwoStep() const { return m_TwoStep; }
    void ConvertRow(uint8_t* dst, const uint8_t* src, int64_t count);

private:
    friend bool MakeRowConverter(TextureFormat source, TextureFormat destination, RowConverter& converter);
    bool m_TwoStep = false;
    PixelRowFunction m_First = nullptr;
    PixelRowFunction m_Second = nullptr;
    uint8_t* m_Scratch = nullptr;
    int32_t m_ScratchCapacity = 0; // pixels
    int32_t m_IntermediateBytes = 4;
};

// Sets up the converter from source to destination; false (the converter left invalid) when the
// engine has no conversion between them. Equal formats need no converter and also answer false.
bool MakeRowConverter(TextureFormat source, TextureFormat destination, RowConverter& converter);
// Whether BlitPixels can copy the one format into the other without scaling.
bool CanConvertPixels(TextureFormat source, TextureFormat destination);

// min(heights) rows of min(widths) pixels through the converter.
void ConvertPixelRows(const ImageRef& src, const ImageRef& dst, RowConverter& converter);

// Mode 0 copies the overlapping top-left region without scaling; 1 scales with nearest and 2 with
// bilinear sampling when the sizes differ (float images are always scaled bilinearly). True when
// pixels were written; false when there was nothing to do or the copy was refused (logged).
bool BlitPixels(const ImageRef& src, const ImageRef& dst, int mode);
// src with its top-left pixel at (x, y) of dst, clipped to dst.
bool BlitPixelsAt(const ImageRef& src, const ImageRef& dst, int x, int y);
// The same with src read bottom row first, so that the copy lands upside down.
bool BlitPixelsFlipped(const ImageRef& src, const ImageRef& dst, int mode);
bool BlitPixelsAtFlipped(const ImageRef& src, const ImageRef& dst, int x, int y);
// Bilinear scale between two images of one float or half format.
bool ScaleFloatPixelsBilinear(const ImageRef& src, const ImageRef& dst);

// Reverses the order of the rows in place.
void FlipPixelRows(const ImageRef& image);
// Every pixel takes the colour in the selected channels: bit 0 red, green and blue, bit 1 alpha.
void FillPixels(const ImageRef& image, const ColorRGBA32& color, int channels);

// A view of the image's rows in reverse order (data at the last row, negated row bytes).
ImageRef FlippedImageView(const ImageRef& image);
