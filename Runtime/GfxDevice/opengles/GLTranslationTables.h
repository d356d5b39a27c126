#pragma once
// The translation tables that depend on the context: framebuffer targets of the two binding
// slots, texture target and sampler type to texture dimension, the vertex-format table and the
// object-label identifiers. GLApi builds them once after capability detection and owns them;
// other targets may be registered afterwards (external textures). Read on the device's thread.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <cstdint>
#include <utility>

struct GLVertexFormatDesc
{
    GLenum type;
    int kind; // 0 float, 1 integer, 2 normalised
};

enum : int
{
    kGLVertexKindFloat = 0,
    kGLVertexKindInteger = 1,
    kGLVertexKindNormalized = 2,
};

class GLTranslationTables
{
public:
    GLTranslationTables();

    void Build(const GraphicsCaps& caps, GLContextLevel level);

    // -1 when the target is unknown.
    int TextureTargetDimension(GLenum target) const;
    // Adds a target of a dimension (ignored when the target is known already).
    void RegisterTextureTarget(GLenum target, int dimension);
    // The targets of a dimension: the default one first, then those registered.
    core::vector<GLenum, kMemGfxDevice> TextureTargetsOfDimension(int dimension) const;
    // -1 when the uniform type is no sampler.
    int SamplerTypeDimension(GLenum samplerType) const;

    GLenum framebufferTargets[2];
    GLVertexFormatDesc vertexFormats[kGLVertexFormatCount];
    GLenum objectLabelIds[kGLObjectKindCount];

private:
    core::vector<std::pair<GLenum, int>, kMemGfxDevice> m_RegisteredTargets; // sorted by target
    core::vector<std::pair<GLenum, int>, kMemGfxDevice> m_SamplerTypes;      // sorted by type
};
