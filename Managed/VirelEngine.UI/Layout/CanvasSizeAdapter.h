#pragma once
// VirelEngine.UI.CanvasSizeAdapter, "Layout/Canvas Scaler": sits on a root canvas and sets, every
// frame, the canvas's scale factor and reference pixels per unit, so that a UI laid out for one
// resolution fits every screen. Three modes: a constant pixel size (a fixed factor), scaling with
// the screen relative to a reference resolution (matching the width, the height or a blend of the
// two on a logarithmic scale, expanding or shrinking), and a constant physical size from the
// screen's dots per inch (the fallback DPI when the screen reports none). A world-space canvas
// gets the dynamic pixels per unit as its factor; a nested canvas is left alone.
//
// Setters only store (the scale factor at least 0.01, each reference-resolution component at
// least 0.00001 away from 0, the sprite DPI at least 1); the next Handle applies them. Loading
// applies the same clamps, so stored data cannot give a zero reference resolution. What reaches
// the canvas is written only when it changed, and the factor written is always finite and at
// least 0.01: a factor that comes out NaN or infinite (a zero screen, say) keeps the one written
// last. Disabling gives the canvas back factor 1 and 100 reference pixels per unit.
// Main thread, under a managed-call boundary.

#include "Managed/VirelEngine.UI/EventSystem/UIComponentBase.h"
#include "Managed/VirelEngine/Vector3.h"

#include <cstdint>

namespace VirelEngine
{
struct Canvas;
}

namespace VirelEngineUI
{
enum CanvasScaleMode : int32_t
{
    kConstantPixelSize = 0,
    kScaleWithScreenSize = 1,
    kConstantPhysicalSize = 2,
};

enum ScreenMatchMode : int32_t
{
    kMatchWidthOrHeight = 0,
    kExpand = 1,
    kShrink = 2,
};

enum PhysicalUnit : int32_t
{
    kCentimeters = 0,
    kMillimeters = 1,
    kInches = 2,
    kPoints = 3,
    kPicas = 4,
};

struct CanvasSizeAdapter : UIComponentBase
{
    int32_t m_ScaleMode;
    float m_ReferencePixelsPerUnit;
    float m_ScaleFactor;
    VirelEngine::Vector2 m_ReferenceResolution;
    int32_t m_ScreenMatchMode;
    float m_MatchWidthOrHeight;
    int32_t m_PhysicalUnit;
    float m_FallbackScreenDPI;
    float m_DefaultSpriteDPI;
    float m_DynamicPixelsPerUnit;
    VirelEngine::Canvas* m_Canvas;
    float m_PrevScaleFactor;
    float m_PrevReferencePixelsPerUnit;

    static inline OzmirtClass* s_Class = nullptr;

    static void Construct(CanvasSizeAdapter* self);
    static void OnEnable(CanvasSizeAdapter* self);
    static void OnDisable(CanvasSizeAdapter* self);
    static void Handle(CanvasSizeAdapter* self);
    static void HandleWorldCanvas(CanvasSizeAdapter* self);
    static void HandleConstantPixelSize(CanvasSizeAdapter* self);
    static void HandleScaleWithScreenSize(CanvasSizeAdapter* self);
    static void HandleConstantPhysicalSize(CanvasSizeAdapter* self);
    // The stored values brought within the setters' limits.
    static void OnAfterDeserialize(CanvasSizeAdapter* self);

    static void SetScaleFactor(CanvasSizeAdapter* self, float value);
    static void SetReferencePixelsPerUnit(CanvasSizeAdapter* self, float value);

    // The setters' clamps.
    static float ClampScaleFactor(float value);
    static VirelEngine::Vector2 ClampReferenceResolution(VirelEngine::Vector2 value);
    static float ClampSpriteDPI(float value);
};

void DeclareCanvasSizeAdapter(OzmirtImage* image);
} // namespace VirelEngineUI
