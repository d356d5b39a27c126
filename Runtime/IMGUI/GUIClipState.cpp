/*
 * Keeps the state of GUI clipping for one event: a stack of clip entries, the matrices and the
 * mouse position as it was before clipping. Begin saves the mouse, resets the matrices, pushes a
 * root entry and calls Apply, which rewrites the event's mouse into the top entry's coordinates,
 * works out the visible rectangle and, for a repaint, sets up the device. End pops an entry and
 * puts the saved mouse back into the event, so it relies on the Begin before it.
 */
#include "Runtime/IMGUI/GUIClipState.h"

#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Player/InputEventRecord.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/UI/Canvas.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// The GUI clip-texture matrix's place among the device's built-in matrices.
constexpr int kGUIClipTextureMatrixIndex = 14;
constexpr float kDivideEpsilon = 1e-7f;

// The event type whose delta the mouse conversion keeps.
constexpr int32_t kKeepDeltaEventType = 6;
constexpr int32_t kRepaintEventType = 7;

// Transforms a point and divides by w, so (8, 4, 0, 2) becomes (4, 2). A w within the epsilon of
// zero yields the origin instead of huge or infinite coordinates.
Vector2f DividedPoint(const Matrix4x4f& matrix, const Vector2f& point)
{
    const Vector4f r = matrix.MultiplyVector4(Vector4f(point.x, point.y, 0.0f, 1.0f));
    if (std::fabs(r.w) <= kDivideEpsilon)
        return Vector2f(0.0f, 0.0f);
    return Vector2f(r.x / r.w, r.y / r.w);
}

// Skips the divide by w, unlike DividedPoint, so any perspective part of the matrix has no effect
// on the result.
Vector2f PlainPoint(const Matrix4x4f& matrix, const Vector2f& point)
{
    const Vector3f r = matrix.MultiplyPoint3(Vector3f(point.x, point.y, 0.0f));
    return Vector2f(r.x, r.y);
}

void SetDeviceForDrawing(const InputEventRecord& event, const GUIClipEntry& top, const Matrix4x4f& combined,
                         const Rectf& visible, float pixelsPerPoint)
{
    const float w = std::max(top.rect.width, 0.0f);
    const float h = std::max(top.rect.height, 0.0f);
    const Vector2f origin(top.rect.x - top.renderOffset.x, top.rect.y - top.renderOffset.y);
    int targetWidth = 0;
    int targetHeight = 0;
    GetGUITargetSize(event.displayIndex, targetWidth, targetHeight);
    const float W = float(targetWidth);
    const float H = float(targetHeight);

    // The viewport covers the whole target while the projection spans only the clip rectangle, so
    // this scale makes up the difference. Take a target 1600 wide, a rectangle 400 wide at x 100,
    // no offsets, an identity matrix and one pixel per point: the scale is 0.25 and the shift 25,
    // so x 0 lands at 25 of 400, which is pixel 100.
    const Vector3f scale(w / W, h / H, 1.0f);
    const Vector2f p = DividedPoint(combined, origin);
    Matrix4x4f placement;
    placement.MakeScale(scale);
    placement.SetPosition(Vector3f(scale.x * p.x, scale.y * p.y, 0.0f));

    SetViewportFromRect(Rectf(0.0f, 0.0f, W, H));

    const Vector2f q = DividedPoint(combined, Vector2f(-top.scrollOffset.x, -top.scrollOffset.y));
    const float left = scale.x * q.x;
    const float topEdge = scale.y * q.y;
    const float k = pixelsPerPoint;
    Matrix4x4f ortho;
    // The larger y is passed as the bottom, which makes y grow downwards as GUI coordinates do.
    ortho.MakeOrtho(left, left + top.rect.width / k, topEdge + top.rect.height / k, topEdge, -1.0f, 100.0f);
    GfxDevice& device = GetGfxDevice();
    // Placement and GUI matrix are folded into the projection, which is why the view matrix is
    // identity.
    device.SetProjectionMatrix(ortho * placement * combined);
    device.SetViewMatrix(Matrix4x4f::identity);

    // Maps the visible rectangle onto [0.0625, 0.9375] of the clip texture.
    const float infinity = std::numeric_limits<float>::infinity();
    // A visible rectangle at x 10 and 350 wide gives a scale of 0.0025, so x 10 maps to 0.0625 and
    // x 360 to 0.9375. The visible width can be zero or negative when nothing is visible, hence
    // the test.
    const float sx = visible.width > 0.0f ? 0.875f / visible.width : infinity;
    const float sy = visible.height > 0.0f ? 0.875f / visible.height : infinity;
    Matrix4x4f clip = Matrix4x4f::identity;
    clip(0, 0) = sx;
    clip(1, 1) = sy;
    clip(0, 3) = 0.0625f - visible.x * sx;
    clip(1, 3) = 0.0625f - visible.y * sy;
    clip(2, 2) = 0.0f;
    clip(2, 3) = 1.0f;
    clip(3, 3) = 1.0f;
    BuiltinShaderParams& builtins = device.GetBuiltinParams();
    builtins.matrices[kGUIClipTextureMatrixIndex] = clip;
    // The matrix is stored straight into the parameter block, so the flag has to be raised here by
    // hand.
    builtins.dirty = true;
}
} // namespace

// An active render texture takes precedence, and the display index is then ignored.
void GetGUITargetSize(int32_t displayIndex, int& width, int& height)
{
    if (const RenderTexture* active = RenderTexture::GetActive())
    {
        width = active->GetWidth();
        height = active->GetHeight();
        return;
    }
    UI::GetCanvasDisplaySize(displayIndex, width, height);
}

GUIClipState::GUIClipState()
    : m_GUIMatrix(Matrix4x4f::identity), m_InverseGUIMatrix(Matrix4x4f::identity), m_Matrix(Matrix4x4f::identity),
      m_InverseMatrix(Matrix4x4f::identity), m_AbsoluteMousePosition(0.0f, 0.0f),
      m_PreviousAbsoluteMousePosition(0.0f, 0.0f), m_VisibleRect(0.0f, 0.0f, 0.0f, 0.0f),
      m_RootRect(kRootOrigin, kRootOrigin, kRootSize, kRootSize), m_BaseMatrix(Matrix4x4f::identity),
      m_MouseInputMatrix(Matrix4x4f::identity), m_Inside(0), m_PixelsPerPoint(1.0f)
{
}

void GUIClipState::Begin(InputEventRecord& event)
{
    m_AbsoluteMousePosition = Vector2f(event.mousePosition[0], event.mousePosition[1]);
    // Saved before Apply overwrites the event's position and delta: a mouse at 50 with a delta of
    // 5 was at 45.
    m_PreviousAbsoluteMousePosition =
        Vector2f(event.mousePosition[0] - event.delta[0], event.mousePosition[1] - event.delta[1]);
    m_GUIMatrix = Matrix4x4f::identity;
    m_InverseGUIMatrix = Matrix4x4f::identity;
    m_Matrix = Matrix4x4f::identity;
    m_InverseMatrix = Matrix4x4f::identity;
    m_BaseMatrix = Matrix4x4f::identity;
    m_MouseInputMatrix = Matrix4x4f::identity;
    m_Entries.clear();
    GUIClipEntry root;
    root.rect = Rectf(kRootOrigin, kRootOrigin, kRootSize, kRootSize);
    // Cancels the root rectangle's origin: position plus scroll offset is 0, so Unclip leaves
    // coordinates unchanged at the root.
    root.scrollOffset = Vector2f(-kRootOrigin, -kRootOrigin);
    root.renderOffset = Vector2f(0.0f, 0.0f);
    m_Entries.push_back(root);
    m_RootRect = root.rect;
    Apply(event, m_Entries.back());
}

// Recomputes everything that depends on the top entry or the matrices. Unclip reads the last entry
// of the stack, not the argument, so top must be m_Entries.back().
void GUIClipState::Apply(InputEventRecord& event, const GUIClipEntry& top)
{
    m_Matrix = m_BaseMatrix * m_GUIMatrix;
    // Every begin leaves the matrices at identity, whose inverse is itself: the elimination,
    // which gives exactly that too, is kept for the other matrices.
    if (std::memcmp(&m_Matrix, &Matrix4x4f::identity, sizeof(Matrix4x4f)) == 0)
        m_InverseMatrix = Matrix4x4f::identity;
    else
        InvertMatrixGaussJordan(m_Matrix, m_InverseMatrix);

    const Vector2f input = PlainPoint(m_MouseInputMatrix, m_AbsoluteMousePosition);
    const Vector2f mouse = Unclip(input);
    event.mousePosition[0] = mouse.x;
    event.mousePosition[1] = mouse.y;
    const Vector2f local = DividedPoint(m_InverseMatrix, m_AbsoluteMousePosition);
    // The left and top edges count as inside, the right and bottom ones do not: a rectangle at 10
    // and 20 wide contains 10 but not 30. Adjoining rectangles therefore never both claim the
    // mouse.
    const bool inside = local.x >= top.rect.x && local.x < top.rect.x + top.rect.width && local.y >= top.rect.y &&
                        local.y < top.rect.y + top.rect.height;
    m_Inside = inside ? -1 : 0;
    if (event.rawType != kKeepDeltaEventType)
    {
        const Vector2f previous = Unclip(m_PreviousAbsoluteMousePosition);
        event.delta[0] = mouse.x - previous.x;
        event.delta[1] = mouse.y - previous.y;
    }

    // The entry's own rectangle in its local coordinates, where scrolling moves the origin.
    const Rectf a(-top.scrollOffset.x, -top.scrollOffset.y, top.rect.width, top.rect.height);
    // All four root corners are transformed, since a rotating matrix can make any of them the
    // extreme one; the loop below takes their bounding box.
    const Vector2f corners[4] = {
        PlainPoint(m_InverseMatrix, Vector2f(m_RootRect.x, m_RootRect.y)),
        PlainPoint(m_InverseMatrix, Vector2f(m_RootRect.x + m_RootRect.width, m_RootRect.y)),
        PlainPoint(m_InverseMatrix, Vector2f(m_RootRect.x, m_RootRect.y + m_RootRect.height)),
        PlainPoint(m_InverseMatrix, Vector2f(m_RootRect.x + m_RootRect.width, m_RootRect.y + m_RootRect.height)),
    };
    float xMin = corners[0].x, xMax = corners[0].x, yMin = corners[0].y, yMax = corners[0].y;
    for (const Vector2f& corner : corners)
    {
        xMin = std::min(xMin, corner.x);
        xMax = std::max(xMax, corner.x);
        yMin = std::min(yMin, corner.y);
        yMax = std::max(yMax, corner.y);
    }
    // Moves the box into the same local coordinates as the entry's rectangle, so that the two can
    // be intersected.
    const float shiftX = top.rect.x + top.scrollOffset.x;
    const float shiftY = top.rect.y + top.scrollOffset.y;
    xMin -= shiftX;
    xMax -= shiftX;
    yMin -= shiftY;
    yMax -= shiftY;
    m_VisibleRect.x = std::max(a.x, xMin);
    m_VisibleRect.y = std::max(a.y, yMin);
    // Goes negative when the two do not overlap: an entry from 0 to 100 and a box from 150 to 300
    // give x 150 and width -50.
    m_VisibleRect.width = std::min(a.x + a.width, xMax) - m_VisibleRect.x;
    m_VisibleRect.height = std::min(a.y + a.height, yMax) - m_VisibleRect.y;

    // Without a device (a run that renders nothing) there is nothing to set up.
    if (event.rawType == kRepaintEventType && IsGfxDevicePresent())
        SetDeviceForDrawing(event, top, m_Matrix, m_VisibleRect, m_PixelsPerPoint);
}

// Undoes the GUI matrix first, then subtracts the top entry's position and scroll offset: at x 100
// with a scroll of -20, under an identity matrix, 130 becomes 50. Without entries the result is
// the origin.
Vector2f GUIClipState::Unclip(const Vector2f& point) const
{
    if (m_Entries.empty())
        return Vector2f(0.0f, 0.0f);
    const Vector2f p = DividedPoint(m_InverseGUIMatrix, point);
    const GUIClipEntry& top = m_Entries.back();
    return Vector2f(p.x - (top.rect.x + top.scrollOffset.x), p.y - (top.rect.y + top.scrollOffset.y));
}

void GUIClipState::End(InputEventRecord& event)
{
    // Ignored and used events skip the balance checks but still pop an entry and restore the
    // mouse.
    if (event.rawType != InputEventRecord::kIgnore && event.rawType != InputEventRecord::kUsed)
    {
        if (m_Entries.empty())
        {
            ErrorString("GUI Error: You are popping more GUIClips than you are pushing. Make sure they are balanced)");
            return;
        }
        // One entry, the root, is expected here. Extra ones are reported, but only one is popped;
        // the next Begin clears the rest.
        if (m_Entries.size() >= 2)
            ErrorString("GUI Error: You are pushing more GUIClips than you are popping. Make sure they are balanced)");
    }
    if (!m_Entries.empty())
        m_Entries.pop_back();
    event.mousePosition[0] = m_AbsoluteMousePosition.x;
    event.mousePosition[1] = m_AbsoluteMousePosition.y;
    // The difference of the two saved positions gives back the delta the event had at Begin,
    // whatever Apply made of it.
    event.delta[0] = m_AbsoluteMousePosition.x - m_PreviousAbsoluteMousePosition.x;
    event.delta[1] = m_AbsoluteMousePosition.y - m_PreviousAbsoluteMousePosition.y;
}
