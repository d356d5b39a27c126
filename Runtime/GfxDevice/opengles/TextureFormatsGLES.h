#pragma once
// The OpenGL ES device's texture tables: one GL format triple (internal format, external
// format, type) with its allocation flag for every graphics format, built from the context's
// capabilities; the reverse map from a GL internal format to the graphics format, derived from
// that forward table so the two agree on every row; the fixed sampler tables; and what target
// detection keeps per texture dimension. GLApi owns one and builds it when it initialises.
// Read and changed on the device's thread only.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <cstdint>
#include <utility>

struct GraphicsCaps;

enum : uint32_t
{
    // Allocate with immutable storage (glTexStorage2D / glTexStorage3D).
    kGLFormatFlagImmutableStorage = 1u << 0,
};

struct GLFormatDesc
{
    uint32_t internalFormat;
    uint32_t externalFormat;
    uint32_t type;
    uint32_t flags;
};

// Bytes of one texel as GL reads it for the row's external format and type; 0 for compressed
// and empty rows.
uint32_t GLTexelBytes(const GLFormatDesc& row);

// Engine sampler values -> GL.
extern const uint32_t kGLWrapModes[4];      // repeat, clamp, mirror, mirror once
extern const uint32_t kGLMagFilters[3];     // point, bilinear, trilinear
extern const uint32_t kGLMinFilters[2][3];  // [has mipmaps][filter]
extern const uint32_t kGLSwizzleSources[6]; // R, G, B, A, zero, one
extern const uint32_t kGLSRGBDecode[2];     // skip, decode

class TextureFormatsGLES
{
public:
    TextureFormatsGLES();

    void Build(const GraphicsCaps& caps, GLContextLevel level);

    // The "None" row for codes outside the table.
    const GLFormatDesc& Get(GfxFormat format) const
    {
        return m_Formats[IsValidGfxFormat(format) ? static_cast<uint32_t>(format) : 0u];
    }
    // RGBA8 for internal formats no row uses.
    GfxFormat GraphicsFormatFromInternalFormat(uint32_t internalFormat) const;

    // Target detection, per texture dimension: the method chosen on first use (-1 not yet).
    enum
    {
        kMaxDimensions = 8,
        kMethodNotChosen = -1,
        kMethodNone = 0,
        kMethodDirectState = 1,
        kMethodBind = 2,
        kMethodFramebuffer = 3,
    };
    int detectionMethod[kMaxDimensions];
    bool choosingMethod[kMaxDimensions];
    // The framebuffer attachment tests use, made on first use in the context then current.
    GLContextBoundName scratchFramebuffer;

private:
    GLFormatDesc m_Formats[kGfxFormatCount];
    core::vector<std::pair<uint32_t, GfxFormat>, kMemGfxDevice> m_Reverse; // sorted by internal format
};
