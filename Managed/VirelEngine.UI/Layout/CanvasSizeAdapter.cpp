/*
 * Keeps a root canvas's scale factor and reference pixels per unit in line with the screen.
 * OnEnable finds the canvas, and from then on each Update runs Handle, which picks one step by
 * render mode and scale mode. Every step ends in SetScaleFactor and SetReferencePixelsPerUnit,
 * which touch the canvas only when the value differs from the last one applied. Property setters
 * therefore just store their value and leave the rest to the next Update. Handle and its steps are
 * invoked through method handles saved by DeclareCanvasSizeAdapter, so that must have run first.
 */
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/Layout/LayoutPropertySetter.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Canvas;
using VirelEngine::Vector2;

// Compared with the canvas's render mode, not with m_ScaleMode, which has its own set of values.
constexpr int32_t kRenderModeWorldSpace = 2;
// Used both when the property is stored and when a computed factor is applied, so neither path can
// pass on zero or a negative factor.
constexpr float kMinimumScaleFactor = 0.01f;
// The reference resolution is a divisor, so each component is kept at least this far from zero.
constexpr float kMinimumResolution = 0.00001f;

// The virtual steps, found once at declaration, so a derived adapter's overrides run.
OzmirtMethod* s_Handle = nullptr;
OzmirtMethod* s_HandleWorldCanvas = nullptr;
OzmirtMethod* s_HandleConstantPixelSize = nullptr;
OzmirtMethod* s_HandleScaleWithScreenSize = nullptr;
OzmirtMethod* s_HandleConstantPhysicalSize = nullptr;

// Plain store with no change test and no layout request, which suffices because Update recomputes
// the result anyway. Fields that need a range have their own setters below.
template <typename T, T CanvasSizeAdapter::*Field> void Set(CanvasSizeAdapter* self, T value)
{
    self->*Field = value;
}
void SetScaleFactorField(CanvasSizeAdapter* self, float value)
{
    self->m_ScaleFactor = CanvasSizeAdapter::ClampScaleFactor(value);
}
void SetReferenceResolutionField(CanvasSizeAdapter* self, Vector2 value)
{
    self->m_ReferenceResolution = CanvasSizeAdapter::ClampReferenceResolution(value);
}
void SetDefaultSpriteDPIField(CanvasSizeAdapter* self, float value)
{
    self->m_DefaultSpriteDPI = CanvasSizeAdapter::ClampSpriteDPI(value);
}

// How many of the chosen physical unit make one inch. An unknown unit counts as inches, giving 1.
float UnitsPerInch(int32_t unit)
{
    switch (unit)
    {
    case kCentimeters:
        return 2.54f;
    case kMillimeters:
        return 25.4f;
    case kPoints:
        return 72.0f;
    case kPicas:
        return 6.0f;
    default:
        return 1.0f;
    }
}

void Update(CanvasSizeAdapter* self)
{
    // Goes through the saved method handle; calling the C++ Handle directly would bypass an
    // override.
    managed::CallVoid(s_Handle, self);
}

} // namespace

float CanvasSizeAdapter::ClampScaleFactor(float value)
{
    // The argument order matters: with the limit first, std::max returns the limit when the value
    // is NaN.
    return std::max(kMinimumScaleFactor, value);
}

Vector2 CanvasSizeAdapter::ClampReferenceResolution(Vector2 value)
{
    // Only components nearer to zero than the limit are moved, and they keep their sign: -0.000001
    // becomes -0.00001, while 0 and negative zero become +0.00001. A larger negative value such as
    // -800 is left as it is.
    for (float* component : {&value.x, &value.y})
        if (*component > -kMinimumResolution && *component < kMinimumResolution)
            *component = std::signbit(*component) && *component != 0.0f ? -kMinimumResolution : kMinimumResolution;
    return value;
}

float CanvasSizeAdapter::ClampSpriteDPI(float value)
{
    // This value is a divisor in HandleConstantPhysicalSize; the minimum of 1 rules out dividing
    // by zero, and NaN becomes 1 too.
    return std::max(1.0f, value);
}

void CanvasSizeAdapter::Construct(CanvasSizeAdapter* self)
{
    self->m_ScaleMode = kConstantPixelSize;
    self->m_ReferencePixelsPerUnit = 100.0f;
    self->m_ScaleFactor = 1.0f;
    self->m_ReferenceResolution = Vector2(800.0f, 600.0f);
    self->m_ScreenMatchMode = kMatchWidthOrHeight;
    self->m_MatchWidthOrHeight = 0.0f;
    self->m_PhysicalUnit = kPoints;
    self->m_FallbackScreenDPI = 96.0f;
    self->m_DefaultSpriteDPI = 96.0f;
    self->m_DynamicPixelsPerUnit = 1.0f;
    self->m_Canvas = nullptr;
    // These two record what was last applied, and start at the same 1 and 100 that OnDisable
    // restores. A first result equal to them causes no write to the canvas.
    self->m_PrevScaleFactor = 1.0f;
    self->m_PrevReferencePixelsPerUnit = 100.0f;
    UIComponentBase::Construct(self);
}

void CanvasSizeAdapter::OnEnable(CanvasSizeAdapter* self)
{
    // Looked up on every enable, then applied at once so that the canvas does not wait for the
    // first Update.
    self->m_Canvas =
        reinterpret_cast<Canvas*>(VirelEngine::Component::GetComponent(self, VirelEngine::generic::TypeOf<Canvas>()));
    managed::CallVoid(s_Handle, self);
}

void CanvasSizeAdapter::OnDisable(CanvasSizeAdapter* self)
{
    // Goes through the normal setters so the remembered values return to 1 and 100 as well.
    // Enabling again then sees a difference and applies the real factor.
    SetScaleFactor(self, 1.0f);
    SetReferencePixelsPerUnit(self, 100.0f);
}

void CanvasSizeAdapter::Handle(CanvasSizeAdapter* self)
{
    // A nested canvas is left alone; only the root's scale is driven.
    if (!VirelEngine::Object::IsTrue(self->m_Canvas) || !Canvas::GetIsRootCanvas(self->m_Canvas))
        return;
    // Checked ahead of the scale mode: a world space canvas has no screen size to follow, so
    // m_ScaleMode is ignored for it.
    if (Canvas::GetRenderMode(self->m_Canvas) == kRenderModeWorldSpace)
    {
        managed::CallVoid(s_HandleWorldCanvas, self);
        return;
    }
    switch (self->m_ScaleMode)
    {
    case kConstantPixelSize:
        managed::CallVoid(s_HandleConstantPixelSize, self);
        break;
    case kScaleWithScreenSize:
        managed::CallVoid(s_HandleScaleWithScreenSize, self);
        break;
    case kConstantPhysicalSize:
        managed::CallVoid(s_HandleConstantPhysicalSize, self);
        break;
    // An unknown scale mode leaves the canvas with the values it last received.
    default:
        break;
    }
}

void CanvasSizeAdapter::HandleWorldCanvas(CanvasSizeAdapter* self)
{
    // The dynamic pixels per unit serve as the scale factor here; m_ScaleFactor plays no part.
    SetScaleFactor(self, self->m_DynamicPixelsPerUnit);
    SetReferencePixelsPerUnit(self, self->m_ReferencePixelsPerUnit);
}

void CanvasSizeAdapter::HandleConstantPixelSize(CanvasSizeAdapter* self)
{
    SetScaleFactor(self, self->m_ScaleFactor);
    SetReferencePixelsPerUnit(self, self->m_ReferencePixelsPerUnit);
}

void CanvasSizeAdapter::HandleScaleWithScreenSize(CanvasSizeAdapter* self)
{
    float width = float(VirelEngine::Screen::GetWidth());
    float height = float(VirelEngine::Screen::GetHeight());
    const int32_t display = Canvas::GetTargetDisplay(self->m_Canvas);
    OzmirtArray* displays = VirelEngine::Display::GetDisplays();
    // Display 0, and an index beyond the array, keep the main screen size read above. The index is
    // tested for being positive before the unsigned cast, so a negative one cannot turn into a
    // huge index.
    if (display > 0 && displays != nullptr && uint32_t(display) < ozmirt_array_length(displays))
    {
        VirelEngine::Display* target = *static_cast<VirelEngine::Display**>(
            ozmirt_array_addr(displays, sizeof(VirelEngine::Display*), uint32_t(display)));
        width = float(VirelEngine::Display::GetRenderingWidth(target));
        height = float(VirelEngine::Display::GetRenderingHeight(target));
    }
    // How many times larger the screen is than the reference on each axis: 1600 x 300 against 800
    // x 600 gives 2 and 0.5.
    const float rx = width / self->m_ReferenceResolution.x;
    const float ry = height / self->m_ReferenceResolution.y;
    float factor = 0.0f;
    switch (self->m_ScreenMatchMode)
    {
    case kMatchWidthOrHeight:
    {
        // 0 follows the width alone, 1 the height alone; anything outside is clamped so the blend
        // never extrapolates.
        const float t = std::min(1.0f, std::max(0.0f, self->m_MatchWidthOrHeight));
        const float logWidth = std::log2(rx);
        const float logHeight = std::log2(ry);
        // Blending logarithms makes doubling on one axis and halving on the other cancel out.
        // Ratios 2 and 0.5 have logarithms 1 and -1; at t = 0.5 they meet at 0, a factor of 1,
        // where a plain average would give 1.25.
        factor = std::pow(2.0f, logWidth + (logHeight - logWidth) * t);
        break;
    }
    case kExpand:
        // The smaller ratio makes the canvas at least the reference size: 1600 x 300 at 0.5 is
        // 3200 x 600 units.
        factor = std::min(rx, ry);
        break;
    case kShrink:
        // The larger ratio makes it at most the reference size: the same screen at 2 is 800 x 150
        // units.
        factor = std::max(rx, ry);
        break;
    default:
        break;
    }
    SetScaleFactor(self, factor);
    SetReferencePixelsPerUnit(self, self->m_ReferencePixelsPerUnit);
}

void CanvasSizeAdapter::HandleConstantPhysicalSize(CanvasSizeAdapter* self)
{
    float dpi = VirelEngine::Screen::GetDpi();
    // A reading of 0 is treated as an unknown density and replaced by the configured fallback.
    if (dpi == 0.0f)
        dpi = self->m_FallbackScreenDPI;
    const float unitsPerInch = UnitsPerInch(self->m_PhysicalUnit);
    // With the defaults and a 96 dpi screen, points give a factor of 96 / 72 = 1.333 and 100 * 72
    // / 96 = 75 reference pixels per unit. The two multiply back to 100, so a sprite made for the
    // default density keeps its pixel size on such a screen.
    SetScaleFactor(self, dpi / unitsPerInch);
    SetReferencePixelsPerUnit(self, self->m_ReferencePixelsPerUnit * unitsPerInch / self->m_DefaultSpriteDPI);
}

void CanvasSizeAdapter::OnAfterDeserialize(CanvasSizeAdapter* self)
{
    // Loaded data bypasses the property setters, so the same three limits are applied again here.
    self->m_ScaleFactor = ClampScaleFactor(self->m_ScaleFactor);
    self->m_ReferenceResolution = ClampReferenceResolution(self->m_ReferenceResolution);
    self->m_DefaultSpriteDPI = ClampSpriteDPI(self->m_DefaultSpriteDPI);
}

void CanvasSizeAdapter::SetScaleFactor(CanvasSizeAdapter* self, float value)
{
    // A zero screen or an unknown match mode gives 0, a zero screen with a blended match NaN: the
    // canvas keeps a finite factor it can divide by.
    if (std::isnan(value) || std::isinf(value))
        return;
    // Raised before the comparison below, so a result that stays at 0 matches the remembered 0.01
    // and is not written again on every Update.
    value = std::max(kMinimumScaleFactor, value);
    if (value == self->m_PrevScaleFactor)
        return;
    if (VirelEngine::Object::IsTrue(self->m_Canvas))
        Canvas::SetScaleFactor(self->m_Canvas, value);
    self->m_PrevScaleFactor = value;
}

void CanvasSizeAdapter::SetReferencePixelsPerUnit(CanvasSizeAdapter* self, float value)
{
    // An exact comparison is enough, because unchanged inputs produce the same float each time.
    if (value == self->m_PrevReferencePixelsPerUnit)
        return;
    if (VirelEngine::Object::IsTrue(self->m_Canvas))
        Canvas::SetReferencePixelsPerUnit(self->m_Canvas, value);
    self->m_PrevReferencePixelsPerUnit = value;
}

void DeclareCanvasSizeAdapter(OzmirtImage* image)
{
    using namespace ozmirt;
    using managed::kVirtual;
    using VirelEngine::FieldOffset;
    // The Canvas and Vector2 classes are needed for field and parameter types below, so they must
    // be declared earlier. Returning here also leaves the step handles null.
    if (UIComponentBase::s_Class == nullptr || Canvas::s_Class == nullptr || Vector2::s_Class == nullptr)
        return;
    OzmirtClass* k = CanvasSizeAdapter::s_Class =
        DeclareClass(image, kNamespace, "CanvasSizeAdapter", UIComponentBase::s_Class, sizeof(CanvasSizeAdapter));
    if (k == nullptr)
        return;
    managed::SetMenuPath(k, "Layout/Canvas Scaler", 101);
    managed::RequireComponents(k, Canvas::s_Class);
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* vectorType = TypeOf(Vector2::s_Class);
    OzmirtType* canvasType = TypeOf(Canvas::s_Class);

    using A = CanvasSizeAdapter;
    // The managed name differs from the C++ member's; the offset ties the two together.
    managed::AddStoredField(k, "m_UiScaleMode", intType, FieldOffset(&A::m_ScaleMode));
    managed::AddStoredField(k, "m_ReferencePixelsPerUnit", floatType, FieldOffset(&A::m_ReferencePixelsPerUnit));
    managed::AddStoredField(k, "m_ScaleFactor", floatType, FieldOffset(&A::m_ScaleFactor));
    managed::AddStoredField(k, "m_ReferenceResolution", vectorType, FieldOffset(&A::m_ReferenceResolution));
    managed::AddStoredField(k, "m_ScreenMatchMode", intType, FieldOffset(&A::m_ScreenMatchMode));
    managed::AddStoredField(k, "m_MatchWidthOrHeight", floatType, FieldOffset(&A::m_MatchWidthOrHeight));
    managed::AddStoredField(k, "m_PhysicalUnit", intType, FieldOffset(&A::m_PhysicalUnit));
    managed::AddStoredField(k, "m_FallbackScreenDPI", floatType, FieldOffset(&A::m_FallbackScreenDPI));
    managed::AddStoredField(k, "m_DefaultSpriteDPI", floatType, FieldOffset(&A::m_DefaultSpriteDPI));
    managed::AddStoredField(k, "m_DynamicPixelsPerUnit", floatType, FieldOffset(&A::m_DynamicPixelsPerUnit));
    // The canvas and the two remembered values are state, not settings: OnEnable and the apply
    // functions set them at run time.
    managed::AddStateField(k, "m_Canvas", canvasType, FieldOffset(&A::m_Canvas));
    managed::AddStateField(k, "m_PrevScaleFactor", floatType, FieldOffset(&A::m_PrevScaleFactor));
    managed::AddStateField(k, "m_PrevReferencePixelsPerUnit", floatType, FieldOffset(&A::m_PrevReferencePixelsPerUnit));

    AddInstanceMethod<&A::Construct>(k, ".ctor", kOzmirtMethodAttrPublic);
    AddInstanceMethodTyped<&GetLayoutField<&A::m_ScaleMode>>(k, "get_uiScaleMode", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &A::m_ScaleMode>>(k, "set_uiScaleMode", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_ReferencePixelsPerUnit>>(k, "get_referencePixelsPerUnit", floatType,
                                                                          {});
    AddInstanceMethodTyped<&Set<float, &A::m_ReferencePixelsPerUnit>>(k, "set_referencePixelsPerUnit", voidType,
                                                                      {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_ScaleFactor>>(k, "get_scaleFactor", floatType, {});
    // The scale factor, reference resolution and sprite density use clamping setters; the
    // remaining settings are stored as given.
    AddInstanceMethodTyped<&SetScaleFactorField>(k, "set_scaleFactor", voidType, {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_ReferenceResolution>>(k, "get_referenceResolution", vectorType, {});
    AddInstanceMethodTyped<&SetReferenceResolutionField>(k, "set_referenceResolution", voidType, {vectorType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_ScreenMatchMode>>(k, "get_screenMatchMode", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &A::m_ScreenMatchMode>>(k, "set_screenMatchMode", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_MatchWidthOrHeight>>(k, "get_matchWidthOrHeight", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_MatchWidthOrHeight>>(k, "set_matchWidthOrHeight", voidType, {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_PhysicalUnit>>(k, "get_physicalUnit", intType, {});
    AddInstanceMethodTyped<&Set<int32_t, &A::m_PhysicalUnit>>(k, "set_physicalUnit", voidType, {intType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_FallbackScreenDPI>>(k, "get_fallbackScreenDPI", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_FallbackScreenDPI>>(k, "set_fallbackScreenDPI", voidType, {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_DefaultSpriteDPI>>(k, "get_defaultSpriteDPI", floatType, {});
    AddInstanceMethodTyped<&SetDefaultSpriteDPIField>(k, "set_defaultSpriteDPI", voidType, {floatType});
    AddInstanceMethodTyped<&GetLayoutField<&A::m_DynamicPixelsPerUnit>>(k, "get_dynamicPixelsPerUnit", floatType, {});
    AddInstanceMethodTyped<&Set<float, &A::m_DynamicPixelsPerUnit>>(k, "set_dynamicPixelsPerUnit", voidType,
                                                                    {floatType});

    const uint32_t hook = kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual;
    AddInstanceMethodTyped<&A::OnEnable>(k, "OnEnable", voidType, {}, hook);
    AddInstanceMethodTyped<&A::OnDisable>(k, "OnDisable", voidType, {}, hook);
    AddInstanceMethodTyped<&Update>(k, "Update", voidType, {}, hook);
    // The returned handles are kept for the calls in OnEnable, Update and Handle. A new scale mode
    // needs its own handle here and a case in Handle.
    s_Handle = AddInstanceMethodTyped<&A::Handle>(k, "Handle", voidType, {}, hook);
    s_HandleWorldCanvas = AddInstanceMethodTyped<&A::HandleWorldCanvas>(k, "HandleWorldCanvas", voidType, {}, hook);
    s_HandleConstantPixelSize =
        AddInstanceMethodTyped<&A::HandleConstantPixelSize>(k, "HandleConstantPixelSize", voidType, {}, hook);
    s_HandleScaleWithScreenSize =
        AddInstanceMethodTyped<&A::HandleScaleWithScreenSize>(k, "HandleScaleWithScreenSize", voidType, {}, hook);
    s_HandleConstantPhysicalSize =
        AddInstanceMethodTyped<&A::HandleConstantPhysicalSize>(k, "HandleConstantPhysicalSize", voidType, {}, hook);
    AddInstanceMethodTyped<&A::SetScaleFactor>(k, "SetScaleFactor", voidType, {floatType}, hook);
    AddInstanceMethodTyped<&A::SetReferencePixelsPerUnit>(k, "SetReferencePixelsPerUnit", voidType, {floatType}, hook);

    managed::AddSerializationReceiver(k);
    AddInstanceMethodTyped<&A::OnAfterDeserialize>(k, "OnAfterDeserialize", voidType, {}, kVirtual);
}
} // namespace VirelEngineUI
