#pragma once
// GUIClipState: one display's stack of GUI clip entries with the GUI matrices and the event's
// mouse position. Begin starts it for one script GUI call and one event with a single root
// entry that covers far more than any screen; End takes that entry off again. Between them the
// event's mouse position is in the top entry's content coordinates (pixels, y down), and for the
// drawing event the device's viewport, projection, view and GUI clip-texture matrix map GUI
// coordinates onto the active render target.
//
// Threads: main thread only. Ownership: the state owns its entries; the event is the caller's.
// Failure: an unbalanced End is logged as an error; a singular matrix is not reported (its
// inverse is whatever the inversion leaves).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Rect.h"
#include "Runtime/Core/Math/Vector2.h"

#include <cstdint>

struct InputEventRecord;

struct GUIClipEntry
{
    Rectf rect;
    Vector2f scrollOffset;
    Vector2f renderOffset;
};

class GUIClipState
{
public:
    // The root entry: content (0, 0) is the screen's pixel (0, 0).
    static constexpr float kRootOrigin = -10000.0f;
    static constexpr float kRootSize = 40000.0f;

    GUIClipState();

    void Begin(InputEventRecord& event);
    void End(InputEventRecord& event);
    // Drops every entry, after a GUI call ended by an exception.
    void Clear() { m_Entries.clear(); }
    // Recomputes the mouse, the visible rectangle and, for the drawing event, the device set-up
    // from the top entry and the matrices.
    void Apply(InputEventRecord& event, const GUIClipEntry& top);
    // An absolute point in the top entry's content coordinates; (0, 0) with an empty stack.
    Vector2f Unclip(const Vector2f& point) const;

    // The display's pixels per point, which the drawing event's projection divides by. The GUI
    // state sets it before each call.
    void SetPixelsPerPoint(float pixelsPerPoint) { m_PixelsPerPoint = pixelsPerPoint; }

    int GetEntryCount() const { return int(m_Entries.size()); }
    const GUIClipEntry* GetTopEntry() const { return m_Entries.empty() ? nullptr : &m_Entries.back(); }
    const Rectf& GetVisibleRect() const { return m_VisibleRect; }
    const Vector2f& GetAbsoluteMousePosition() const { return m_AbsoluteMousePosition; }
    // -1 while the mouse lies inside the top entry, else 0.
    int32_t GetInsideFlag() const { return m_Inside; }

private:
    dynamic_array<GUIClipEntry> m_Entries;
    Matrix4x4f m_GUIMatrix;
    Matrix4x4f m_InverseGUIMatrix;
    Matrix4x4f m_Matrix;
    Matrix4x4f m_InverseMatrix;
    Vector2f m_AbsoluteMousePosition;
    Vector2f m_PreviousAbsoluteMousePosition;
    Rectf m_VisibleRect;
    Rectf m_RootRect;
    Matrix4x4f m_BaseMatrix;
    Matrix4x4f m_MouseInputMatrix;
    int32_t m_Inside;
    float m_PixelsPerPoint;
};

// The size in pixels the drawing event maps GUI points onto: the active render texture's, else
// the display's (as the canvases see it).
void GetGUITargetSize(int32_t displayIndex, int& width, int& height);
