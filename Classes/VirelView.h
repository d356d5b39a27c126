#pragma once
// The view the engine draws into and that receives the player's touches. It keeps the engine's
// screen in step with its size in pixels (its size in points times its content scale factor),
// asks for a new rendering surface when its size changed since the last one, and hands every
// touch callback to the engine's touch table (Runtime/iOS/TouchTable.h) without passing it on.
// VirelRenderingView decides once, before any view exists, which kind of layer backs the
// rendering views: an OpenGL ES one or a Metal one, from the rendering interface chosen at
// launch. Main thread.

#include "Kits/UIKit/UIView.h"

class CAEAGLLayer;
class CAMetalLayer;

class VirelRenderingView : public UIView
{
public:
    enum LayerKind
    {
        kNoLayer = 0,
        kOpenGLESLayer = 1,
        kMetalLayer = 2,
    };

    VirelRenderingView();
    explicit VirelRenderingView(const CGRect& frame);
    ~VirelRenderingView() override;
    // 2 and 3: OpenGL ES layers; 4: Metal layers; anything else: none.
    static void InitializeForAPI(int renderingApi);
    static LayerKind GetLayerKind();
    // The OpenGL ES layer behind the view, owned by it (null for other kinds); its size follows
    // the view's when a surface is built.
    CAEAGLLayer* GetEAGLLayer() const { return m_EAGLLayer; }
    // The Metal layer behind the view, owned by it (null for other kinds).
    CAMetalLayer* GetMetalLayer() const { return m_MetalLayer; }

private:
    CAEAGLLayer* m_EAGLLayer = nullptr;
    CAMetalLayer* m_MetalLayer = nullptr;
};

// A subview of the rendering view that follows its layout: told after every layout of it.
class VirelViewLayoutFollower
{
public:
    virtual ~VirelViewLayoutFollower() = default;
    virtual void OnVirelUpdateViewLayout() = 0;
};

class VirelView : public VirelRenderingView
{
public:
    // The main screen's bounds at its scale.
    VirelView();
    VirelView(const CGRect& frame, double scale);

    void OnUpdateSurfaceSize(const CGSize& points);
    // The interface turns from one orientation to another (clamped to 1..4; from 0: the content
    // orientation becomes the new one, else it turns by the same quarter turns).
    void WillRotateToOrientation(int to, int from);
    // After a rotation: a surface that no longer fits is rebuilt, and one more frame is shown.
    void DidRotate();
    // Follows the new size, then tells the subviews that follow the layout.
    void LayoutSubviews() override;
    // Before every frame: a surface that no longer fits the view or the engine's wishes is
    // rebuilt.
    void RecreateRenderingSurfaceIfNeeded();
    void RecreateRenderingSurface();
    int GetContentOrientation() const { return m_CurOrientation; }
    bool ShouldRecreateView() const { return m_ShouldRecreateView; }

    void TouchesBegan(const UITouchSet& touches, const UIEvent& event) override;
    void TouchesMoved(const UITouchSet& touches, const UIEvent& event) override;
    void TouchesEnded(const UITouchSet& touches, const UIEvent& event) override;
    void TouchesCancelled(const UITouchSet& touches, const UIEvent& event) override;

private:
    void InitImpl(const CGRect& frame, double scale);

    int m_CurOrientation = 0;
    bool m_ShouldRecreateView = false;
    CGSize m_SurfaceSize = {0.0, 0.0};
};

// The application controller's rendering view; null before launching made it.
VirelView* GetAppVirelView();
// The view's size in pixels, from the origin.
CGRect PixelRectOfView(const UIView& view);
// The engine's safe area: the view's pixel rectangle.
void UpdateSafeAreaFromView(const UIView& view);
// The content orientation of the application's rendering view; 0 without one.
int GetContentOrientation();
