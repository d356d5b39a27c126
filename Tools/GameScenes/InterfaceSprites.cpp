/*
 * Paints the interface's pictures in code: a paint function gives each pixel its colour from the
 * signed distance to the shape's edge, and that distance also sets the alpha, so edges come out
 * smooth. MakeSprite adds a texture and a sprite under one name to the scene's assets, runs the
 * paint function over the pixels and hands both to CoverTexture, which sets sampling, rectangle
 * and border and returns the script object. MakeSprite then replaces the pixel scale that
 * CoverTexture set, so that order matters.
 */
#include "Tools/GameScenes/InterfaceSprites.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/GameScenes/BowlingScene.h"

#include <algorithm>
#include <cmath>

namespace Bowling
{
namespace
{
constexpr float kInterfacePixelsPerUnit = 200.0f;

struct RGBA
{
    uint8_t r, g, b, a;
};

// How far the point lies inside a rounded rectangle of the size (corner radius r), in pixels;
// negative outside.
float InsideRoundedRect(float x, float y, float width, float height, float r)
{
    // The nearest point of the inner rectangle that the corner centres span; within it the
    // distance is zero, so the result never exceeds r. The clamp needs 2r to be no more than
    // either side. With sides of 48 and r 12, the point (0.5, 24) clamps to (12, 24) and lies 12 -
    // 11.5 = 0.5 inside.
    const float cx = std::clamp(x, r, width - r), cy = std::clamp(y, r, height - r);
    const float dx = x - cx, dy = y - cy;
    return r - std::sqrt(dx * dx + dy * dy);
}

uint8_t Coverage(float inside)
{
    // A ramp one pixel wide, centred on the edge: -0.5 gives 0, 0 gives 127, and 0.5 or more gives
    // 255.
    return uint8_t(std::clamp(inside + 0.5f, 0.0f, 1.0f) * 255.0f);
}

// A rounded rectangle filling the texture: an outline of the first colour round the second,
// shaded a little lighter towards the top.
RGBA Framed(int x, int y, int width, int height, float radius, float outline, RGBA edge, RGBA fill)
{
    // Distances are taken from pixel centres, so along a straight side an outline of 3 takes the
    // pixels at 0.5, 1.5 and 2.5.
    const float inside = InsideRoundedRect(float(x) + 0.5f, float(y) + 0.5f, float(width), float(height), radius);
    const float shade = 0.85f + 0.15f * float(y) / float(height);
    const RGBA& colour = inside < outline ? edge : fill;
    const float f = inside < outline ? 1.0f : shade;
    // Only the alpha fades at the border; pixels outside keep the edge colour at alpha 0, so
    // bilinear sampling mixes in no other colour there. A fill alpha of 225 at coverage 127
    // becomes 112.
    return RGBA{uint8_t(std::min(255.0f, colour.r * f)), uint8_t(std::min(255.0f, colour.g * f)),
                uint8_t(std::min(255.0f, colour.b * f)), uint8_t(colour.a * Coverage(inside) / 255)};
}

// A tick of two strokes, white on nothing.
RGBA Tick(int x, int y, int size)
{
    auto distance = [](float px, float py, float ax, float ay, float bx, float by)
    {
        const float vx = bx - ax, vy = by - ay;
        // The clamp keeps the nearest point between the stroke's ends, which rounds them. The two
        // ends must differ, or this divides by zero.
        const float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
        const float dx = px - (ax + vx * t), dy = py - (ay + vy * t);
        return std::sqrt(dx * dx + dy * dy);
    };
    const float s = float(size), px = float(x) + 0.5f, py = float(y) + 0.5f;
    // Taking the smaller distance joins the strokes without a seam; at size 32 each reaches 2.88
    // pixels either side of its line.
    const float d = std::min(distance(px, py, 0.18f * s, 0.5f * s, 0.42f * s, 0.22f * s),
                             distance(px, py, 0.42f * s, 0.22f * s, 0.84f * s, 0.8f * s));
    return RGBA{255, 255, 255, Coverage(0.09f * s - d)};
}

RGBA Disc(int x, int y, int size)
{
    const float half = float(size) * 0.5f;
    const float dx = float(x) + 0.5f - half, dy = float(y) + 0.5f - half;
    // The disc stops one pixel short of the texture's sides to leave room for its soft edge: at
    // size 32 the radius is 15, and the darker rim begins beyond 13.
    const float inside = half - 1.0f - std::sqrt(dx * dx + dy * dy);
    const RGBA colour = inside < 2.0f ? RGBA{90, 90, 100, 255} : RGBA{245, 245, 250, 255};
    return RGBA{colour.r, colour.g, colour.b, Coverage(inside)};
}

template <typename Paint>
VirelEngine::Sprite* MakeSprite(SceneMaker& maker, const char* name, int width, int height, float border, Paint paint)
{
    Texture2D* texture = dynamic_cast<Texture2D*>(maker.AddAsset(Texture2D::kPersistentTypeID, name));
    Sprite* sprite = dynamic_cast<Sprite*>(maker.AddAsset(Sprite::kPersistentTypeID, name));
    if (texture == nullptr || sprite == nullptr || !texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1))
    {
        ErrorStringMsg("The interface's sprite %s cannot be made.", name);
        return nullptr;
    }
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
        {
            const RGBA colour = paint(x, y);
            uint8_t* pixel = pixels + (size_t(y) * size_t(width) + size_t(x)) * 4;
            pixel[0] = colour.r;
            pixel[1] = colour.g;
            pixel[2] = colour.b;
            pixel[3] = colour.a;
        }
    // Must follow the pixel writes, since CoverTexture turns the texture's readability off.
    VirelEngine::Sprite* covered = CoverTexture(*sprite, *texture, border);
    // Two texture pixels to a point of the interface's layout, as on the phone's screen, so that
    // the sliced frames keep their width in screen pixels.
    sprite->SetPixelsToUnits(kInterfacePixelsPerUnit);
    return covered;
}
} // namespace

VirelEngine::Sprite* CoverTexture(::Sprite& sprite, ::Texture2D& texture, float border)
{
    GLTextureSettings& settings = texture.GetSettings();
    settings.m_FilterMode = kTexFilterBilinear;
    settings.m_WrapU = settings.m_WrapV = settings.m_WrapW = kTexWrapClamp;
    texture.SetIsReadable(false);
    const Rectf rect(0.0f, 0.0f, float(texture.GetDataWidth()), float(texture.GetDataHeight()));
    sprite.SetRect(rect);
    sprite.SetPivot(Vector2f(0.5f, 0.5f));
    sprite.SetPixelsToUnits(100.0f);
    sprite.SetBorder(Vector4f(border, border, border, border));
    sprite.GetRenderData().texture = PPtr<Texture2D>(&texture);
    sprite.GetRenderData().textureRect = rect;
    return reinterpret_cast<VirelEngine::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(&sprite));
}

InterfaceSprites MakeInterfaceSprites(SceneMaker& maker)
{
    InterfaceSprites sprites;
    // The paint function sees only x and y, so the size is repeated inside it and both must change
    // together. The border of 16 exceeds the corner radius of 12, which keeps the curves in the
    // unstretched corners.
    sprites.panel = MakeSprite(maker, "InterfacePanel", 48, 48, 16.0f,
                               [](int x, int y) {
                                   return Framed(x, y, 48, 48, 12.0f, 3.0f, {150, 180, 230, 255}, {20, 30, 60, 225});
                               });
    sprites.button = MakeSprite(maker, "InterfaceButton", 48, 48, 18.0f,
                                [](int x, int y) {
                                    return Framed(x, y, 48, 48, 16.0f, 3.0f, {120, 50, 10, 255}, {245, 150, 40, 255});
                                });
    sprites.checkmark =
        MakeSprite(maker, "InterfaceCheckmark", 32, 32, 0.0f, [](int x, int y) { return Tick(x, y, 32); });
    sprites.sliderTrack = MakeSprite(maker, "InterfaceSliderTrack", 24, 24, 10.0f,
                                     [](int x, int y) {
                                         return Framed(x, y, 24, 24, 10.0f, 2.0f, {20, 20, 30, 255}, {70, 70, 90, 255});
                                     });
    sprites.sliderFill =
        MakeSprite(maker, "InterfaceSliderFill", 24, 24, 10.0f,
                   [](int x, int y) {
                       return Framed(x, y, 24, 24, 10.0f, 2.0f, {20, 90, 40, 255}, {70, 200, 100, 255});
                   });
    sprites.sliderHandle =
        MakeSprite(maker, "InterfaceSliderHandle", 32, 32, 0.0f, [](int x, int y) { return Disc(x, y, 32); });
    sprites.cell = MakeSprite(maker, "InterfaceScoreCell", 16, 16, 6.0f,
                              [](int x, int y) {
                                  return Framed(x, y, 16, 16, 4.0f, 2.0f, {150, 180, 230, 255}, {35, 50, 95, 255});
                              });
    return sprites;
}

VirelEngine::Sprite* MakeLoadingBarSprite(SceneMaker& maker)
{
    // A radius of 7 on a height of 16 leaves two pixels of straight side at each end.
    return MakeSprite(maker, "InterfaceLoadingBar", 128, 16, 0.0f,
                      [](int x, int y) {
                          return Framed(x, y, 128, 16, 7.0f, 1.0f, {200, 230, 255, 255}, {60, 140, 240, 255});
                      });
}
} // namespace Bowling
