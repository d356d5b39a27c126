#pragma once
// The meta pass: a GI system's renderers drawn into a temporary render texture laid out in the
// system's lightmap space with each material's "Meta" pass, read back and post-processed into
// the albedo (8-bit RGBA) and emission (half RGBA) the realtime-GI runtime hands the kit.
// Post-processing spreads covered texels into empty neighbours (only within the same chart when
// chart ids are given) and halves the image by 2 x 2 averages. Main thread; every device state a
// render changes is put back before it returns. Failures are logged and answered with false.

#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class ImageBuffer;
class Material;
class MeshRenderer;
struct RuntimeSubShader;

struct MetaPassRendererEntry
{
    int32_t instanceId;
    Vector4f lightmapScaleOffset; // xy scale, zw offset into the system's atlas
    Vector4f terrainScaleOffset;  // not read here
};

// Flag bits of a render request.
enum : uint32_t
{
    kMetaPassAlbedo = 1,           // "virel_MetaFragmentControl".x = 1
    kMetaPassEmissionRealtime = 2, // .y = 1; emission draws materials with lightmap flag bit 0
    kMetaPassEmissionBaked = 4,    // .y = 1; emission draws materials with lightmap flag bit 1
    kMetaPassVertexBaked = 8,      // "virel_MetaVertexControl" = (1, 0, 0, 0)
};

enum MetaPassMode
{
    kMetaPassModeAlbedo = 0,
    kMetaPassModeEmission = 1,
};

// width x height texels, output width >> steps by height >> steps x 4 bytes (R, G, B, A).
bool RenderGIAlbedo(int width, int height, const MetaPassRendererEntry* entries, int count, uint8_t* output,
                    int downsampleSteps, int dilationPasses, uint32_t flags, bool postProcess, const int32_t* chartIds);
// The same in emission mode, 8 bytes (half R, G, B, A) a texel; no device check of its own.
bool RenderGIEmission(int width, int height, const MetaPassRendererEntry* entries, int count, uint8_t* output,
                      int downsampleSteps, int dilationPasses, uint32_t flags, bool postProcess,
                      const int32_t* chartIds);
bool RenderMetaPassToImage(MetaPassMode mode, const MetaPassRendererEntry* entries, int count, uint32_t flags,
                           ImageBuffer& image, bool reorderToRGBA);
void DrawMetaPassRenderers(uint32_t flags, const MetaPassRendererEntry* entries, int count, MetaPassMode mode);

// The index of the built-in vector parameter of that name, or -1.
int BuiltinVector(const char* name);

// The last pass of type META of the material's active sub-shader, or -1.
int FindMetaPassIndex(const Material* material);
int FindMetaPassIndex(const RuntimeSubShader& subShader);
// The loaded object of that id when its class is exactly MeshRenderer; nothing is loaded.
MeshRenderer* FindMeshRendererById(int32_t instanceId);

// Post-processing on row-major images without padding; width and height stay even at each of
// the downsample steps. output receives (width >> steps) x (height >> steps) texels.
void DilateAndDownsampleRGBA8(const uint8_t* image, int width, int height, uint8_t* output, int downsampleSteps,
                              int dilationPasses, const int32_t* chartIds);
void DilateAndDownsampleRGBAHalf(const uint16_t* image, int width, int height, uint16_t* output, int downsampleSteps,
                                 int dilationPasses, const int32_t* chartIds);
