/*
 * Keeps the engine's screen size, safe area and rendering surface in step with a view, and passes
 * the view's touches to the engine. A layout reports the new size at once but only marks the
 * surface as outdated; the rebuild waits for the next frame or the end of a rotation. Rebuilding
 * goes through the screen seam and needs graphics to be ready. Once the engine has started, it
 * also runs an unshown frame to fill the new surface. The layer kind is shared by all views and
 * read as each is constructed, so it has to be set before the first one is made.
 */
#include "Classes/VirelView.h"

#include "Classes/ShellPlatform.h"
#include "Classes/ShellSeams.h"
#include "Classes/VirelAppController.h"
#include "Kits/QuartzCore/CAEAGLLayer.h"
#include "Kits/QuartzCore/CAMetalLayer.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Classes/UI/OrientationSupport.h"
#include "Runtime/iOS/ScreenOrientation.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/TouchTable.h"

namespace
{
VirelRenderingView::LayerKind s_LayerKind = VirelRenderingView::kNoLayer;

} // namespace

void VirelRenderingView::InitializeForAPI(int renderingApi)
{
    s_LayerKind = renderingApi == 2 || renderingApi == 3 ? kOpenGLESLayer : renderingApi == 4 ? kMetalLayer : kNoLayer;
}

VirelRenderingView::LayerKind VirelRenderingView::GetLayerKind()
{
    return s_LayerKind;
}

VirelRenderingView::VirelRenderingView() : VirelRenderingView(CGRect{{0.0, 0.0}, {0.0, 0.0}}) {}

// The kind is read just here: a later InitializeForAPI does not change the layer of a view that
// exists. With kNoLayer both pointers stay null.
VirelRenderingView::VirelRenderingView(const CGRect& frame) : UIView(frame)
{
    if (s_LayerKind == kOpenGLESLayer)
        m_EAGLLayer = VIREL_NEW(CAEAGLLayer, kMemUtility)();
    else if (s_LayerKind == kMetalLayer)
        m_MetalLayer = VIREL_NEW(CAMetalLayer, kMemUtility)();
}

VirelRenderingView::~VirelRenderingView()
{
    if (m_EAGLLayer != nullptr)
        VIREL_DELETE(m_EAGLLayer, kMemUtility);
    if (m_MetalLayer != nullptr)
        VIREL_DELETE(m_MetalLayer, kMemUtility);
}

VirelView::VirelView() : VirelRenderingView(UIScreen::Main().GetBounds())
{
    InitImpl(UIScreen::Main().GetBounds(), UIScreen::Main().GetScale());
}

VirelView::VirelView(const CGRect& frame, double scale) : VirelRenderingView(frame)
{
    InitImpl(frame, scale);
}

void VirelView::InitImpl(const CGRect& frame, double scale)
{
    SetMultipleTouchEnabled(true);
    SetExclusiveTouch(true);
    // The scale has to be set before the size is reported, because OnUpdateSurfaceSize reads it
    // back to compute pixels.
    SetContentScaleFactor(scale);
    OnUpdateSurfaceSize(frame.size);
}

void VirelView::OnUpdateSurfaceSize(const CGSize& points)
{
    m_SurfaceSize = points;
    const double scale = GetContentScaleFactor();
    // Pixels are truncated: 375 by 667 points at scale 2 give 750 by 1334, while 100.5 points at
    // 1.5 give 150. The engine gets the present content orientation and its answer replaces it.
    m_CurOrientation = UpdateScreenFromShell(int32_t(unsigned(points.width * scale)),
                                             int32_t(unsigned(points.height * scale)), m_CurOrientation);
    UpdateSafeAreaFromView(*this);
}

void VirelView::WillRotateToOrientation(int to, int from)
{
    to = ClampOrientation(to);
    const int clampedFrom = ClampOrientation(from);
    // Tests the unclamped value: after clamping, a start from 0 could no longer be told from a
    // real orientation.
    if (from == 0)
        m_CurOrientation = to;
    else
        m_CurOrientation = OrientationAfterTransform(m_CurOrientation, TransformBetweenOrientations(clampedFrom, to));
}

void VirelView::DidRotate()
{
    if (!m_ShouldRecreateView)
        return;
    RecreateRenderingSurface();
    // The rebuild above ran its frame with presenting suppressed, so this second frame is the one
    // that shows the new surface.
    if (GetShellFlags().appStarted && !IsPausedFromShell())
        RunShellFrame();
}

void VirelView::LayoutSubviews()
{
    const CGSize size = GetBounds().size;
    // Compared before OnUpdateSurfaceSize overwrites m_SurfaceSize. The mark is not taken back if
    // a later layout returns to the old size; only a rebuild clears it.
    if (m_SurfaceSize != size)
        m_ShouldRecreateView = true;
    OnUpdateSurfaceSize(size);
    for (size_t i = 0; i < GetSubviewCount(); ++i)
        if (VirelViewLayoutFollower* follower = dynamic_cast<VirelViewLayoutFollower*>(GetSubview(i)))
            follower->OnVirelUpdateViewLayout();
}

void VirelView::RecreateRenderingSurfaceIfNeeded()
{
    // A changed size forces the rebuild. Otherwise the screen seam is left to decide whether one
    // is needed.
    if (m_ShouldRecreateView)
    {
        RecreateRenderingSurface();
        return;
    }
    const ScreenSeam& seam = GetScreenSeam();
    if (GetShellFlags().gfxReady && seam.recreateMainDisplaySurfaceIfNeeded != nullptr)
        seam.recreateMainDisplaySurfaceIfNeeded();
}

// Before graphics are ready no surface is built, yet the mark is cleared. CallbackGfxInited calls
// this right after setting gfxReady, and the surface is built then.
void VirelView::RecreateRenderingSurface()
{
    ShellFlags& flags = GetShellFlags();
    if (flags.gfxReady)
    {
        const ScreenSeam& seam = GetScreenSeam();
        if (seam.recreateMainDisplaySurface != nullptr)
            seam.recreateMainDisplaySurface();
        // The new surface is filled once before it shows.
        if (flags.appStarted)
        {
            // CallbackPresent returns early while this is set. A paused engine runs no filling
            // frame.
            flags.suppressPresent = true;
            if (!IsPausedFromShell())
                RunShellFrame();
            flags.suppressPresent = false;
        }
    }
    m_ShouldRecreateView = false;
}

void VirelView::TouchesBegan(const UITouchSet& touches, const UIEvent& event)
{
    TouchesBeganFromShell(touches, event);
}

void VirelView::TouchesMoved(const UITouchSet& touches, const UIEvent& event)
{
    TouchesMovedFromShell(touches, event);
}

void VirelView::TouchesEnded(const UITouchSet& touches, const UIEvent& event)
{
    TouchesEndedFromShell(touches, event);
}

void VirelView::TouchesCancelled(const UITouchSet& touches, const UIEvent& event)
{
    TouchesCancelledFromShell(touches, event);
}

VirelView* GetAppVirelView()
{
    VirelAppController* controller = GetAppController();
    return controller != nullptr ? controller->GetVirelView() : nullptr;
}

CGRect PixelRectOfView(const UIView& view)
{
    // The scale is narrowed to float and the result is not truncated, unlike the size given to the
    // engine's screen: 100.5 points at 1.5 stay 150.75 here.
    const double scale = float(view.GetContentScaleFactor());
    const CGSize size = view.GetBounds().size;
    return CGRect{{0.0, 0.0}, {size.width * scale, size.height * scale}};
}

void UpdateSafeAreaFromView(const UIView& view)
{
    const CGRect rect = PixelRectOfView(view);
    SetSafeAreaFromShell(float(rect.origin.x), float(rect.origin.y), float(rect.size.width), float(rect.size.height));
}

int GetContentOrientation()
{
    const VirelView* view = GetAppVirelView();
    return view != nullptr ? view->GetContentOrientation() : 0;
}
