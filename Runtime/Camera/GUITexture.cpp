/*
 * Writes the vertices of a screen rectangle into a dynamic chunk, loads the material's properties
 * and draws that chunk once for each selected pass. The geometry is written and released before
 * the material is settled, and the passes then share it. The two built-in materials are remembered
 * between draws by instance id in file-level variables, and a lookup makes them again when the id
 * no longer leads to a material. The shorter overloads fill in defaults and forward to the full
 * one. Without a graphics device or the global shader pass state a draw returns quietly.
 */
#include "Runtime/Camera/GUITexture.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Position, colour and first texture coordinates, 24 bytes a vertex.
constexpr uint32_t kGUIChannels = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << 3);
// The field order is the memory layout of the chunk: 12 bytes of position, 4 of colour, 8 of
// texture coordinates. It has to change together with the channel mask above and the size check
// below.
struct GUIVertex
{
    float x, y, z;
    ColorRGBA32 color;
    float u, v;
};
static_assert(sizeof(GUIVertex) == 24, "GUI vertices are 24 bytes");
StaticVertexFormat s_GUIVertexFormat(kGUIChannels);

const char kGUITextureShader[] = "Hidden/Internal-GUITexture";
const char kGUIRoundedRectShader[] = "Hidden/Internal-GUIRoundedRect";
const char kGUITextureResource[] = "Internal-GUITexture.shader";
const char kGUIRoundedRectResource[] = "Internal-GUIRoundedRect.shader";

// Instance ids instead of pointers, so that a material destroyed elsewhere is noticed at the next
// lookup. 0 means none is known.
int32_t s_GUITextureMaterial = 0;
int32_t s_GUIRoundedRectMaterial = 0;

struct GUIPropertyNames
{
    int32_t mainTex, rect, borderWidths, cornerRadius, pixelScale;
};

const GUIPropertyNames& GetGUIPropertyNames()
{
    // Looked up on the first call and kept. The initialisers are positional, so they must stay in
    // the order of the fields.
    static const GUIPropertyNames names = {FastPropertyName::FromName("_MainTex"), FastPropertyName::FromName("_Rect"),
                                           FastPropertyName::FromName("_BorderWidths"),
                                           FastPropertyName::FromName("_CornerRadius"),
                                           FastPropertyName::FromName("_PixelScale")};
    return names;
}

// Turns the cached id back into a live material, or makes a new one when the id is 0 or stale.
// When the shader is missing the cache stays 0, so the next call searches again.
Material* BuiltinMaterial(int32_t& cache, const char* shaderName, const char* resourceName)
{
    if (cache != 0)
    {
        Object* cached = Object::IDToPointer(cache);
        // The type check comes before the cast because the id is only known to lead to some
        // object.
        if (cached != nullptr && cached->Is<Material>())
            return static_cast<Material*>(cached);
        cache = 0;
    }
    Shader* shader = FindBuiltinShader(shaderName, resourceName);
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    cache = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

// The part of a padded GPU copy an image of another size covers, per axis.
Vector2f PaddedImageScale(const Texture& texture)
{
    const Vector2f one(1.0f, 1.0f);
    if (!texture.Is<Texture2D>() || texture.GetUsageMode() == 6 || texture.IsNonPowerOfTwoSupported())
        return one;
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    // An image whose sides are both powers of two fills its GPU copy, so it needs no scale.
    if (IsPowerOfTwo(uint32_t(width)) && IsPowerOfTwo(uint32_t(height)))
        return one;
    // Both sizes are shifted by the mipmap limit so that they describe the same level; without
    // mipmaps there is no level to skip. A 100 by 60 image in a 128 by 64 copy gives 0.78125 and
    // 0.9375, and with a limit of 1 it is 50/64 and 30/32, the same values.
    const int limit = texture.HasMipMap() ? std::max(Texture::GetGlobalMipmapLimit(), 0) : 0;
    const int gpuWidth = texture.GetGPUWidth() >> limit;
    const int gpuHeight = texture.GetGPUHeight() >> limit;
    // The shift can bring a small GPU size down to 0; that axis then takes 1 instead of dividing
    // by zero.
    return Vector2f(gpuWidth < 1 ? 1.0f : float(width >> limit) / float(gpuWidth),
                    gpuHeight < 1 ? 1.0f : float(height >> limit) / float(gpuHeight));
}

// The quad or the nine-sliced grid into a dynamic chunk; false when there is no room.
bool WriteGUIGeometry(DynamicVBO& vbo, const Rectf& screenRect, const Texture& texture, const Rectf& source,
                      const GUITextureBorders& borders, ColorRGBA32 color, float borderScale,
                      DynamicVBOChunkHandle& chunk)
{
    const Vector2f texel = texture.GetTexelSize();
    // This is 1 when the texel size is one over the data width. When the texel size comes from a
    // larger width it shrinks the source rectangle to the image's part: 100 texels of 1/128 give
    // 0.78125.
    const float su = texel.x * float(texture.GetDataWidth());
    const float sv = texel.y * float(texture.GetDataHeight());
    const Rectf r = GUIAlignRectToPixels(screenRect);
    const float x = r.x, y = r.y, x1 = r.x + r.width, y1 = r.y + r.height;
    const float uL = su * source.x, uR = su * (source.x + source.width);
    const float vB = sv * source.y, vT = sv * (source.y + source.height);

    if (borders.IsZero())
    {
        if (!vbo.GetChunk(sizeof(GUIVertex), 4, 6, kPrimitiveTriangles, chunk))
            return false;
        GUIVertex* vertices = static_cast<GUIVertex*>(chunk.vertexWritePointer);
        // The larger y is the lower edge on screen and takes the lower v, which keeps the image
        // upright. The order is bottom left, bottom right, top left, top right, and the two
        // triangles share the diagonal from 1 to 2.
        vertices[0] = {x, y1, 0.0f, color, uL, vB};
        vertices[1] = {x1, y1, 0.0f, color, uR, vB};
        vertices[2] = {x, y, 0.0f, color, uL, vT};
        vertices[3] = {x1, y, 0.0f, color, uR, vT};
        static const uint16_t kQuadIndices[6] = {0, 2, 1, 1, 2, 3};
        std::copy(kQuadIndices, kQuadIndices + 6, static_cast<uint16_t*>(chunk.indexWritePointer));
        vbo.ReleaseChunk(chunk, 4, 6);
        return true;
    }

    // Four by four vertices make 16, and three by three cells of two triangles make 54 indices.
    // The release below must report the counts that were really written.
    if (!vbo.GetChunk(sizeof(GUIVertex), 16, 54, kPrimitiveTriangles, chunk))
        return false;
    const Vector2f lowerLeft = GUIAlignPointToPixels(Vector2f(x + float(borders.left), y1 - float(borders.bottom)));
    const Vector2f upperRight = GUIAlignPointToPixels(Vector2f(x1 - float(borders.right), y + float(borders.top)));
    const float columns[4] = {x, lowerLeft.x, upperRight.x, x1};
    const float rows[4] = {y1, lowerLeft.y, upperRight.y, y};
    const float k = borderScale;
    // The border scale acts on the texture side alone. With a left border of 10, a scale of 2 and
    // a texel of 1/64, the column stays 10 pixels wide on screen but spans 20/64 = 0.3125 of u.
    const float us[4] = {uL, uL + float(borders.left) * texel.x * k, uR - float(borders.right) * texel.x * k, uR};
    const float vs[4] = {vB, vB + float(borders.bottom) * texel.y * k, vT - float(borders.top) * texel.y * k, vT};
    GUIVertex* vertices = static_cast<GUIVertex*>(chunk.vertexWritePointer);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            vertices[4 * row + column] = {columns[column], rows[row], 0.0f, color, us[column], vs[row]};
    uint16_t* indices = static_cast<uint16_t*>(chunk.indexWritePointer);
    for (int cellRow = 0; cellRow < 3; ++cellRow)
        for (int cellColumn = 0; cellColumn < 3; ++cellColumn)
        {
            // The cell's lower left vertex; one more is its right neighbour and four more the
            // vertex in the next row up the screen. The last cell starts at 10 and reaches 15, the
            // last vertex.
            const uint16_t n = uint16_t(4 * cellRow + cellColumn);
            const uint16_t cell[6] = {
                n, uint16_t(n + 4), uint16_t(n + 1), uint16_t(n + 1), uint16_t(n + 4), uint16_t(n + 5)};
            indices = std::copy(cell, cell + 6, indices);
        }
    vbo.ReleaseChunk(chunk, 16, 54);
    return true;
}

// The values are written into the material itself, so a caller's own material keeps them after the
// draw.
void SetGUIProperties(Material& material, Texture& texture, const Rectf& screenRect, float cornerRadius,
                      const Vector4f& borderWidths)
{
    const GUIPropertyNames& names = GetGUIPropertyNames();
    if (material.HasProperty(names.mainTex))
    {
        material.SetTexture(names.mainTex, &texture);
        material.SetTextureScaleOffset(names.mainTex, PaddedImageScale(texture), Vector2f(0.0f, 0.0f));
    }
    const float width = std::max(screenRect.width, 0.0f);
    const float height = std::max(screenRect.height, 0.0f);
    material.SetVector(names.rect, Vector4f(screenRect.x, screenRect.y, width, height));
    // The radius is held to half the shorter side and to no less than 0: a 100 by 40 rectangle
    // asked for 30 gets 20.
    const float radius =
        std::max(std::min(std::min(screenRect.width * 0.5f, screenRect.height * 0.5f), cornerRadius), 0.0f);
    // With all four border widths zero, the rectangle's full width and height are sent in their
    // place.
    Vector4f widths(screenRect.width, screenRect.height, screenRect.width, screenRect.height);
    if (borderWidths.x != 0.0f || borderWidths.y != 0.0f || borderWidths.z != 0.0f || borderWidths.w != 0.0f)
    {
        // Given widths stop at the side less the radius. For 100 by 40 with a radius of 20, x and
        // z reach at most 80, y and w at most 20.
        const float limitX = screenRect.width - radius;
        const float limitY = screenRect.height - radius;
        widths = Vector4f(
            std::max(std::min(borderWidths.x, limitX), 0.0f), std::max(std::min(borderWidths.y, limitY), 0.0f),
            std::max(std::min(borderWidths.z, limitX), 0.0f), std::max(std::min(borderWidths.w, limitY), 0.0f));
    }
    material.SetVector(names.borderWidths, widths);
    material.SetFloat(names.cornerRadius, radius);
}
} // namespace

Material* GetGUITextureMaterial()
{
    return BuiltinMaterial(s_GUITextureMaterial, kGUITextureShader, kGUITextureResource);
}

Material* GetGUIRoundedRectMaterial()
{
    return BuiltinMaterial(s_GUIRoundedRectMaterial, kGUIRoundedRectShader, kGUIRoundedRectResource);
}

void ForgetGUITextureMaterials()
{
    s_GUITextureMaterial = 0;
    s_GUIRoundedRectMaterial = 0;
}

Rectf GUIAlignRectToPixels(const Rectf& rect)
{
    const float x = std::floor(rect.x + 0.5f);
    const float y = std::floor(rect.y + 0.5f);
    // The size comes from the rounded far edge, not from rounding the size, so rectangles that
    // share an edge still meet. From x 0.4 with width 10.3 the far edge 10.7 becomes 11, where a
    // neighbour starting at 10.7 also begins; a rounded width of 10 would leave a gap.
    return Rectf(x, y, std::floor(rect.x + rect.width + 0.5f) - x, std::floor(rect.y + rect.height + 0.5f) - y);
}

Vector2f GUIAlignPointToPixels(const Vector2f& point)
{
    return Vector2f(std::floor(point.x + 0.5f), std::floor(point.y + 0.5f));
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect,
                    const GUITextureBorders& borders, ColorRGBA32 color, float borderScale, float cornerRadius,
                    const Vector4f& borderWidths, Material* material, int pass)
{
    Material* defaultMaterial = GetGUITextureMaterial();
    // The result is dropped: the call is there to have the material made, and it runs before the
    // early returns below.
    GetGUIRoundedRectMaterial();
    if (texture == nullptr)
    {
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    if (!IsGfxDevicePresent())
        return;
    GfxDevice& device = GetGfxDevice();
    DynamicVBO* vbo = device.GetDynamicVBO();
    DynamicVBOChunkHandle chunk;
    if (vbo == nullptr || !WriteGUIGeometry(*vbo, screenRect, *texture, sourceRect, borders, color, borderScale, chunk))
        return;
    if (material == nullptr)
        material = defaultMaterial;
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (material == nullptr || passState == nullptr)
        return;
    SetGUIProperties(*material, *texture, screenRect, cornerRadius, borderWidths);
    const int passCount = material->GetPassCount();
    // There is no return here. A pass at or beyond the count matches no index in the loop below,
    // so the message is followed by no draw.
    if (pass >= passCount)
    {
        char message[512];
        std::snprintf(message, sizeof(message),
                      "Invalid pass number (%d) for Graphics.DrawTexture. Material=%s, npasses=%d", pass,
                      material->GetName(), passCount);
        ErrorString(message);
    }
    const int subShader = material->GetShader() != nullptr && material->GetShader()->GetRuntimeShader() != nullptr
                              ? material->GetShader()->GetRuntimeShader()->m_ActiveSubShader
                              : 0;
    for (int i = 0; i < passCount; ++i)
    {
        if (pass >= 0 && pass != i)
            continue;
        // The result is the mask of channels the pass reads. A negative one skips this pass, and
        // the remaining passes are still tried.
        const int channels = material->SetPass(i, *passState, subShader);
        if (channels < 0)
            continue;
        // Masking drops channels the pass asks for but the GUI vertices do not carry.
        VertexDeclaration* declaration = s_GUIVertexFormat.GetVertexFormat()->GetDeclarationForChannels(
            uint32_t(channels) & kGUIChannels, nullptr, true);
        vbo->DrawChunk(chunk, uint32_t(channels), kGUIChannels, declaration, nullptr, 0);
    }
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, ColorRGBA32 color, Material* material, int pass)
{
    // The full 0 to 1 source rectangle and the empty borders lead to the single quad.
    DrawGUITexture(screenRect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), GUITextureBorders(), color, 1.0f, 0.0f,
                   Vector4f(0.0f, 0.0f, 0.0f, 0.0f), material, pass);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, const GUITextureBorders& borders, ColorRGBA32 color,
                    Material* material, float borderScale, int pass)
{
    DrawGUITexture(screenRect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), borders, color, borderScale, 0.0f,
                   Vector4f(0.0f, 0.0f, 0.0f, 0.0f), material, pass);
}
