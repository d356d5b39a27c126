#pragma once
// Software decoding of block-compressed texture data into 8-bit RGBA, for the devices that
// cannot sample a compressed format, for the textures' CPU reads of compressed pixels and for
// the uploads that convert slices into a fallback format. One decoder per family lives here and
// every caller goes through it: PVRTC (2 and 4 bits per texel), ETC1 and ETC2 (with the
// punch-through and the EAC-alpha variants, and the EAC R11 / RG11 blocks the format
// conversions read) are our own; ASTC goes through the ASTC codec library.
//
// Output: 4 bytes per texel (red, green, blue, alpha), rows of destination-width texels, top
// row first. The caller's destination holds destination width x height texels and should be at
// least the image rounded up to whole blocks; decoders write whole blocks where the destination
// has room and clip where it does not, so nothing lands outside destination width x height.
// The source must hold ComputeTextureLevelSize (width, height, format) bytes; nothing past that
// is read. Every bit pattern decodes to some colour: corrupt blocks are not detected.
//
// Threads: any thread may decode at any time; calls share nothing but the ASTC codec's
// decoding contexts, each of which serves one call at a time behind its own lock. Failures the
// codec reports print its internal-error line and decoding goes on; the warnings print console
// lines, not log entries.

#include "Runtime/GfxDevice/GfxFormat.h"

#include <cstddef>
#include <cstdint>

// Decodes a width x height image of the source format into destination. True for PVRTC
// (30-33), ETC (34), ETC2 (45-47) and ASTC (48-59), also when the image is empty; false, with
// the destination untouched, for every other format. The requested format is not looked at:
// the output is always RGBA32.
bool DecodeCompressedImage(TextureFormat sourceFormat, TextureFormat requestedFormat, int width, int height,
                           const void* source, int destinationWidth, int destinationHeight, void* destination);
// The same; the mip level is not looked at.
bool DecodeCompressedImageLevel(TextureFormat sourceFormat, TextureFormat requestedFormat, int width, int height,
                                int mipLevel, const void* source, int destinationWidth, int destinationHeight,
                                void* destination);

// The console line a device prints before it decodes a format in software.
void WarnSoftwareDecompression(TextureFormat format);

// Converts slices of width x height texels from one graphics format into another: compressed
// slices through DecodeCompressedImage (or, for formats it does not take, through
// ConvertImage), the rest through ConvertImage. The source advances by ComputeGfxImageSize of
// its format, the destination by ComputeGfxImageSize of its own (rows dstRowBytes apart; 0 for
// tight rows). Fewer than one slice converts nothing and succeeds. False, logged, when the pair
// cannot be converted.
bool ConvertImageSlices(GfxFormat srcFormat, const void* src, GfxFormat dstFormat, void* dst, size_t dstRowBytes,
                        int width, int height, int slices);
// The same with tightly packed destination rows (width x block size / block width bytes).
bool ConvertImageSlicesTight(GfxFormat srcFormat, const void* src, GfxFormat dstFormat, void* dst, int width,
                             int height, int slices);

// ASTC through the codec.
// Prints the codec's internal-error line ("ASTCenc: Internal error: File=... Line=...").
void AstcInternalErrorHook(const char* file, int line);
// Makes the codec's decoding contexts, once per process; later calls only read a flag.
void EnsureAstcCodecReady();
// Square or rectangular blocks of blockWidth x blockHeight (4..12) texels, 16 bytes each, in
// rows of ceil(width / blockWidth). A block size the codec does not take leaves the
// destination's rows cleared.
void DecodeAstcImage(const void* source, int width, int height, int destinationWidth, int destinationHeight,
                     void* destination, int blockWidth, int blockHeight);

// PVRTC images: 2 or 4 bits per texel, blocks in twiddled order, the image wrapping at its
// edges.
void DecodePvrtcImage(const void* source, int width, int height, int destinationWidth, int destinationHeight,
                      void* destination, bool twoBitsPerTexel);

// The ETC family: 4 x 4 blocks in rows of ceil(width / 4), each 8 bytes (16 for ETC2 RGBA,
// alpha block first) read as big-endian 64-bit numbers.
void DecodeEtcImage(void* destination, const void* source, int width, int height, int destinationWidth,
                    int destinationHeight);
void DecodeEtc2PunchthroughImage(void* destination, const void* source, int width, int height, int destinationWidth,
                                 int destinationHeight);
void DecodeEtc2RgbaImage(void* destination, const void* source, int width, int height, int destinationWidth,
                         int destinationHeight);
// One block into columns x rows texels (at most 4 each) of RGBA rows rowPitch bytes apart.
// DecodeEtcBlock writes opaque texels (ETC1 and ETC2 RGB); DecodeEtc2PunchthroughBlock writes
// alpha 255 or 0; DecodeEtc2ColorBlock writes red, green and blue only, leaving alpha as it
// is; DecodeEacAlphaBlock writes one byte per texel, 4 bytes apart (point it at the first
// texel's alpha byte).
void DecodeEtcBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows);
void DecodeEtc2PunchthroughBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows);
void DecodeEtc2ColorBlock(uint64_t block, uint8_t* destination, int rowPitch, int columns, int rows);
void DecodeEacAlphaBlock(uint64_t block, uint8_t* destinationAlpha, int rowPitch, int columns, int rows);
// An EAC R11 block as 16 normalized values (0..1, or -1..1 when signed), texel (x, y) at
// out[y * 4 + x].
void DecodeEac11Block(uint64_t block, bool isSigned, float out[16]);
// The first byte most significant.
uint64_t ReadBigEndianBlock(const uint8_t* bytes);
