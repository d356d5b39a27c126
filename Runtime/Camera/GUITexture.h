#pragma once
// Screen-space textured rectangles for the GUI: DrawGUITexture draws a rectangle, plain (one quad)
// or nine-sliced by pixel borders, with a vertex colour through a material (the built-in
// "Hidden/Internal-GUITexture" one when none is given) into the current target with the current
// matrices. The two built-in GUI materials are made on the first draw and kept. Screen y grows
// downwards and texture v upwards. Failures (null texture, a pass the material lacks) are logged
// and draw nothing. Main thread.

#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"

class Material;
class Texture;

struct GUITextureBorders
{
    int left = 0, right = 0, top = 0, bottom = 0;
    bool IsZero() const { return left == 0 && right == 0 && top == 0 && bottom == 0; }
};

// Pass -1 draws every pass of the material.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect,
                    const GUITextureBorders& borders, ColorRGBA32 color, float borderScale, float cornerRadius,
                    const Vector4f& borderWidths, Material* material, int pass);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, ColorRGBA32 color, Material* material, int pass);
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const GUITextureBorders& borders, ColorRGBA32 color,
                    Material* material, float borderScale, int pass);

// Rounds both corners of the rectangle to whole pixels (halves up).
Rectf GUIAlignRectToPixels(const Rectf& rect);
Vector2f GUIAlignPointToPixels(const Vector2f& point);

// The built-in materials, made when missing; null while their shader cannot be found.
Material* GetGUITextureMaterial();
Material* GetGUIRoundedRectMaterial();
// Forgets the built-in materials (the object registry owns them); the next draw makes them again.
void ForgetGUITextureMaterials();
