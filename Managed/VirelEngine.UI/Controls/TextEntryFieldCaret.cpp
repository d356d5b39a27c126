// The text entry field's caret object (a child with its own canvas renderer and mesh: a bar at
// the caret, or one highlight quad per selected line), its blinking on unscaled time, the
// callbacks it keeps on the text graphic, and the mapping of pointer positions to characters
// for taps, drags and drag scrolling.
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryFieldInternal.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/CoreGraphics/MaskAwareGraphic.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventDispatch.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Layout/LayoutHints.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/Mesh.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScreenAndRendering.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Time.h"
#include "Managed/VirelEngine/Transform.h"
#include "Managed/VirelEngine/UIModule.h"

#include <algorithm>
#include <cmath>

namespace VirelEngineUI
{
namespace
{
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Transform;
using VirelEngine::Vector2;
using VirelEngine::Vector3;

// Never saved, and kept when unreferenced assets are unloaded.
constexpr int32_t kCaretHideFlags = 52;
constexpr const char kCaretSuffix[] = " Input Caret";

// DeclareCaretMembers fills these three method handles and AddTextCallbacks builds its delegates
// from them, so the class must be declared before a field attaches to its text.
OzmirtMethod* s_QueueCaretRebuild = nullptr;
OzmirtMethod* s_RebuildLabel = nullptr;
OzmirtMethod* s_RefreshCaretMaterial = nullptr;

// The caret's blinking: a coroutine that flips the caret's visibility on unscaled time while the
// field edits, yielding a frame at a time.
struct CaretBlinkRoutine
{
    // The header has to stay the first member: the memory from ozmirt_object_new is cast straight
    // to this struct, and the header's address is what StartCoroutine receives as the object.
    OzmirtObject header;
    TextEntryField* field;
    int32_t step;
    static inline OzmirtClass* s_Class = nullptr;

    // Each call is one frame. The first call only shows the caret; later ones work out the phase
    // from the clock rather than by counting frames, so a slow frame cannot make the blink drift.
    static bool MoveNext(CaretBlinkRoutine* self)
    {
        TextEntryField* f = self->field;
        if (self->step++ == 0)
        {
            f->m_CaretVisible = true;
            return true;
        }
        // Ending the edit or setting the rate to zero stops the loop here, which also keeps the
        // division below away from zero. The field's reference is cleared so that it no longer
        // points to a finished routine.
        if (!f->m_AllowInput || f->m_CaretBlinkRate <= 0.0f)
        {
            f->m_BlinkCoroutine = nullptr;
            return false;
        }
        // The rate is in blinks per second and the caret shows for the first half of each period.
        // With a rate of 2 the period is 0.5 s: 0.6 s after the start the remainder is 0.1, below
        // 0.25, so it is on; at 0.8 s the remainder is 0.3 and it is off.
        const float period = 1.0f / f->m_CaretBlinkRate;
        const bool on = std::fmod(VirelEngine::Time::GetUnscaledTime() - f->m_BlinkStartTime, period) < period * 0.5f;
        if (on != f->m_CaretVisible)
        {
            f->m_CaretVisible = on;
            // A selection is drawn whatever m_CaretVisible says, so flipping it then needs no new
            // mesh.
            if (TextEntryField::GetSelectionAnchor(f) == TextEntryField::GetSelectionFocus(f))
                TextEntryField::QueueCaretRebuild(f);
        }
        return true;
    }
    static OzmirtObject* GetCurrent(CaretBlinkRoutine*) { return nullptr; }
    // Stands in for both Dispose and Reset, which the declared interfaces require; the routine
    // holds nothing to release and is never rewound.
    static void Nothing(CaretBlinkRoutine*) {}
};

// The drag's scrolling while the pointer is outside the label: a move per wait of real time.
// It runs while it is the field's drag loop; one the field forgot ends at its next step.
struct DragScrollRoutine
{
    OzmirtObject header;
    TextEntryField* field;
    // The record of the drag event that started the loop. Its position is read again at each step,
    // and later drag events do not replace it while the loop runs.
    PointerEventRecord* record;
    // Real time before which a step does nothing. It starts at 0, so the first step may move at
    // once.
    float nextTime;
    static inline OzmirtClass* s_Class = nullptr;

    // Defined after the anonymous namespace, once the helpers it calls are known.
    static bool MoveNext(DragScrollRoutine* self);
    static OzmirtObject* GetCurrent(DragScrollRoutine*) { return nullptr; }
    static void Nothing(DragScrollRoutine*) {}
};

// The text's own rectangle is the space in which the caret and highlight corners are built and
// pointer positions are measured. The text component must be set.
RectTransform* TextRect(TextEntryField* self)
{
    return CanvasVisual::GetCachedRectTransform(self->m_TextComponent);
}

// The text generator lays out in pixels, while rectangles and pointer positions are in local
// units. Layout values are divided by this, and LineAtHeight multiplies a local height by it to go
// the other way.
float PixelsPerUnit(TextEntryField* self)
{
    return Text::GetPixelsPerUnit(self->m_TextComponent);
}

// The mesh is drawn with a white texture, so the vertex colour alone decides what is seen and the
// zero uv serves every corner.
VirelEngine::UIVertex TemplateVertex(VirelEngine::Color color)
{
    VirelEngine::UIVertex v{};
    v.normal = Vector3(0.0f, 0.0f, -1.0f);
    v.tangent = VirelEngine::Vector4(1.0f, 0.0f, 0.0f, -1.0f);
    v.color = VirelEngine::Color32(color);
    v.uv0 = Vector2(0.0f, 0.0f);
    return v;
}

// Draws the bar for a collapsed selection, where anchor and focus are equal and either gives the
// caret. The layout covers only the drawn part of the text, hence the shift by m_DrawStart: caret
// 14 with a draw start of 10 is laid-out character 4. A caret before the drawn part counts as 0.
void BuildCaretQuad(TextEntryField* self, VertexHelper* vh, Vector2 offset)
{
    if (!self->m_CaretVisible)
        return;
    const field::Layout g = field::LayoutOf(Text::RenderGenerator(self->m_TextComponent));
    if (g.lines.empty())
        return;
    const float ppu = PixelsPerUnit(self);
    const float w = float(self->m_CaretWidth);
    const int32_t p = std::max(0, TextEntryField::GetSelectionAnchor(self) - self->m_DrawStart);
    // An index beyond the laid-out characters has no position to read and leaves x at 0.
    float x = p < int32_t(g.characters.size()) ? g.characters[size_t(p)].cursorPosition.x : 0.0f;
    x /= ppu;
    const VirelEngine::Rect rect = RectTransformMembers::GetRect(TextRect(self));
    // Text may run past its rectangle; the cap holds the bar's left side at the right edge at the
    // furthest, though its width can still reach beyond.
    x = std::min(x, rect.m_XMin + rect.m_Width);
    const int32_t line = g.LineOfCharacter(p);
    // Height grows downwards from the line's top. With topY 30, height 20 and 2 pixels per unit,
    // top is 15 and h is 10, so the bar spans 5 to 15.
    const float top = g.lines[size_t(line)].topY / ppu;
    const float h = float(g.lines[size_t(line)].height) / ppu;
    const VirelEngine::UIVertex tint = TemplateVertex(TextEntryField::GetCaretColor(self));
    // The corners run from bottom left to bottom right, top right and top left, the same order
    // BuildSelectionQuads uses.
    const Vector3 corners[4] = {Vector3(x, top - h, 0.0f), Vector3(x + w, top - h, 0.0f), Vector3(x + w, top, 0.0f),
                                Vector3(x, top, 0.0f)};
    // The array is made on the first draw and its four elements are overwritten on each later one,
    // so blinking does not allocate a new array every time.
    if (self->m_CursorVerts == nullptr)
        self->m_CursorVerts = ozmirt_array_new(VirelEngine::UIVertex::s_Class, 4);
    for (int32_t i = 0; i < 4; ++i)
    {
        VirelEngine::UIVertex v = tint;
        v.position = Vector3(corners[i].x + offset.x, corners[i].y + offset.y, 0.0f);
        *static_cast<VirelEngine::UIVertex*>(ozmirt_array_addr(self->m_CursorVerts, sizeof(v), i)) = v;
    }
    VertexHelper::AddQuadVertices(vh, self->m_CursorVerts);
    // Where the input method draws its candidates: the caret's top, in screen pixels from the top.
    float height = float(VirelEngine::Screen::GetHeight());
    if (UIInputSource* source = field::ActiveInputSource())
        input::SetCompositionCursorPos(source, Vector2(x, height - top));
}

// Walks the selected characters once and adds one quad whenever it meets the end of a line or of
// the selection. Nothing here depends on the blink state.
void BuildSelectionQuads(TextEntryField* self, VertexHelper* vh, Vector2 offset)
{
    int32_t s = std::max(0, TextEntryField::GetSelectionAnchor(self) - self->m_DrawStart);
    int32_t e = std::max(0, TextEntryField::GetSelectionFocus(self) - self->m_DrawStart);
    // The focus lies before the anchor when the user selects backwards. Anchor 7 and focus 3 with
    // a draw start of 2 give 5 and 1, swapped to 1 and 5.
    if (s > e)
        std::swap(s, e);
    // The end index is exclusive until here and inclusive afterwards, so 1 to 5 becomes characters
    // 1 to 4. A selection wholly before the drawn part gives 0 and -1, and the loop adds no quad.
    e -= 1;
    const field::Layout g = field::LayoutOf(Text::RenderGenerator(self->m_TextComponent));
    if (g.lines.empty())
        return;
    const float ppu = PixelsPerUnit(self);
    const VirelEngine::Rect rect = RectTransformMembers::GetRect(TextRect(self));
    const float xMin = rect.m_XMin, xMax = rect.m_XMin + rect.m_Width;
    const VirelEngine::UIVertex tint = TemplateVertex(self->m_SelectionColor);
    int32_t line = g.LineOfCharacter(s);
    int32_t last = g.LineEndIndex(line);
    for (int32_t i = s; i <= e && i < int32_t(g.characters.size()); ++i)
    {
        // Only a character that closes a quad goes on. If the first line ends at index 4 and the
        // selection is 2 to 7, quads are closed at 4 and at 7, covering 2 to 4 and 5 to 7.
        if (i != last && i != e)
            continue;
        const VirelEngine::UICharInfo& a = g.characters[size_t(s)];
        const VirelEngine::UICharInfo& b = g.characters[size_t(i)];
        // The line number is raised after each quad and can pass the last line, so it is clamped
        // before it indexes the lines.
        const size_t l = size_t(std::clamp(line, 0, int32_t(g.lines.size()) - 1));
        const Vector2 p0(a.cursorPosition.x / ppu, g.lines[l].topY / ppu);
        Vector2 p1((b.cursorPosition.x + b.width) / ppu, p0.y - float(g.lines[l].height) / ppu);
        // A right side that falls outside the rectangle, on either side, is moved to the right
        // edge, so the highlight never runs past the text's box.
        if (p1.x > xMax || p1.x < xMin)
            p1.x = xMax;
        // Triangle indices count from the start of the whole mesh. The second quad starts at
        // vertex 4 and so uses 4, 5, 6 and 6, 7, 4.
        const int32_t k = VertexHelper::GetVertexCount(vh);
        for (const Vector2 corner :
             {Vector2(p0.x, p1.y), Vector2(p1.x, p1.y), Vector2(p1.x, p0.y), Vector2(p0.x, p0.y)})
        {
            VirelEngine::UIVertex v = tint;
            v.position = Vector3(corner.x + offset.x, corner.y + offset.y, 0.0f);
            VertexHelper::AddUIVertex(vh, v);
        }
        VertexHelper::AddTriangle(vh, k, k + 1, k + 2);
        VertexHelper::AddTriangle(vh, k + 2, k + 3, k);
        // The next quad starts at the character after this one, on the following line.
        s = i + 1;
        ++line;
        last = g.LineEndIndex(line);
    }
}

// Builds the whole mesh anew each time. While the field is not editing no quad is added, so the
// mesh is filled empty and an earlier caret or highlight disappears.
void FillCaretMesh(TextEntryField* self, VirelEngine::Mesh* mesh)
{
    VertexHelper* vh = VertexHelper::New();
    if (vh == nullptr)
        return;
    if (self->m_AllowInput)
    {
        // The snapped origin serves as an offset added to every corner, which lines the bar and
        // highlight up with the screen pixels as the text is.
        const Vector2 offset = CanvasVisual::SnapPointToPixels(self->m_TextComponent, Vector2(0.0f, 0.0f));
        if (TextEntryField::GetSelectionAnchor(self) == TextEntryField::GetSelectionFocus(self))
            BuildCaretQuad(self, vh, offset);
        else
            BuildSelectionQuads(self, vh, offset);
    }
    VertexHelper::FillMesh(vh, mesh);
    VertexHelper::Dispose(vh);
}

// Makes the caret object beside the text, under the same parent, rather than beneath it. DrawCaret
// calls this the first time it finds no cached renderer and a live text component; the two cached
// references set here prevent a second one.
void CreateCaret(TextEntryField* self)
{
    Text* text = self->m_TextComponent;
    using VirelEngine::GameObject;
    // The component types go to the constructor so that the object is born with a RectTransform,
    // which SyncCaretTransform needs to copy anchors and size.
    OzmirtArray* types = ozmirt_array_new(ozmirt::CorlibClass("System", "Type"), 2);
    *static_cast<VirelEngine::SystemType**>(ozmirt_array_addr(types, sizeof(void*), 0)) =
        VirelEngine::generic::TypeOf<RectTransform>();
    *static_cast<VirelEngine::SystemType**>(ozmirt_array_addr(types, sizeof(void*), 1)) =
        VirelEngine::generic::TypeOf<VirelEngine::CanvasRenderer>();
    auto* go = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
    // The field's object supplies the name and layer, while the text supplies the parent.
    GameObject* own = VirelEngine::Component::GetGameObject(self);
    const std::string name = VirelEngine::ScriptText::Utf8(Object::GetName(VirelEngine::Component::GetTransform(self)));
    GameObject::Construct(go, VirelEngine::ScriptText::New(name + kCaretSuffix), types);
    Object::SetHideFlags(go, kCaretHideFlags);
    Transform* caret = GameObject::GetTransform(go);
    Transform::SetParent(caret, Transform::GetParent(VirelEngine::Component::GetTransform(text)));
    // Siblings are drawn in order, so being first puts the highlight behind the letters instead of
    // over them.
    Transform::SetAsFirstSibling(caret);
    GameObject::SetLayer(go, GameObject::GetLayer(own));
    self->m_CaretRectTrans = VirelEngine::GetComponent<RectTransform>(go);
    self->m_CachedInputRenderer = VirelEngine::GetComponent<VirelEngine::CanvasRenderer>(go);
    // Must follow the caching of the renderer, because the refresh returns early without it.
    field::RefreshCaretMaterial(self);
    auto* hints =
        reinterpret_cast<LayoutHints*>(GameObject::AddComponentOfType(go, VirelEngine::generic::TypeOf<LayoutHints>()));
    if (hints != nullptr)
    {
        // Without this a layout group on the shared parent would give the caret a slot of its own
        // and move the text. The flag is written directly, so the layout has to be marked dirty by
        // hand.
        hints->m_Excluded = true;
        LayoutHints::MarkDirty(hints);
    }
    field::SyncCaretTransform(self);
}

// This wrapper and the two after it have the plain instance signature that DeclareCaretMembers
// registers, so that delegates on the text graphic can reach the C++ functions.
void RefreshCaretMaterialCallback(TextEntryField* self)
{
    field::RefreshCaretMaterial(self);
}
void QueueCaretRebuildCallback(TextEntryField* self)
{
    TextEntryField::QueueCaretRebuild(self);
}
void RebuildLabelCallback(TextEntryField* self)
{
    TextEntryField::RebuildLabel(self);
}

// Finds the line at a local height, where larger is higher. It returns -1 for a point above the
// text and the line count for one below it, and CharacterIndexAt turns these into the start and
// end of the drawn text.
int32_t LineAtHeight(TextEntryField* self, float y, const field::Layout& g)
{
    if (self->m_LineType == kLineSingle)
        return 0;
    const float Y = y * PixelsPerUnit(self);
    float below = 0.0f;
    for (int32_t i = 0; i < int32_t(g.lines.size()); ++i)
    {
        const float top = g.lines[size_t(i)].topY;
        const float bottom = top - float(g.lines[size_t(i)].height);
        if (Y > top)
        {
            // The point is in the gap above line i, and the gap's middle decides. If the previous
            // line ends at 80 and this one starts at 70, leading is -10 and the middle is 75:
            // height 78 picks the previous line, 72 this one.
            const float leading = top - below;
            return Y > top - 0.5f * leading ? i - 1 : i;
        }
        if (Y > bottom)
            return i;
        below = bottom;
    }
    return int32_t(g.lines.size());
}

// The result counts from the start of the drawn text, not of the whole text, so callers add
// m_DrawStart and clamp. An empty layout gives 0.
int32_t CharacterIndexAt(TextEntryField* self, Vector2 point)
{
    const field::Layout g = field::LayoutOf(Text::RenderGenerator(self->m_TextComponent));
    if (g.lines.empty())
        return 0;
    const int32_t line = LineAtHeight(self, point.y, g);
    if (line < 0)
        return 0;
    if (line >= int32_t(g.lines.size()))
        return g.VisibleCount();
    const float ppu = PixelsPerUnit(self);
    const int32_t end = g.LineEndIndex(line);
    for (int32_t i = g.lines[size_t(line)].firstCharIndex; i < end && i < g.VisibleCount(); ++i)
    {
        const float cx = g.characters[size_t(i)].cursorPosition.x / ppu;
        const float w = g.characters[size_t(i)].width / ppu;
        // Picks the nearer side of the character. For one at 10 with width 8, a point at 13 is 3
        // from the left and 5 from the right, so the caret goes before it; at 15 the search moves
        // on and the next character is taken.
        if (point.x - cx < cx + w - point.x)
            return i;
    }
    // The point lies right of the middle of every character tested, so the caret goes to the
    // line's end index.
    return end;
}

// Uses the camera of the press, so a drag stays in one coordinate space even after the pointer has
// left the field.
bool LocalPoint(TextEntryField* self, PointerEventRecord* record, Vector2* point)
{
    return VirelEngine::RectTransformUtility::ScreenPointToLocalPointInRectangle(
        TextRect(self), record->m_Position, PointerEventRecord::GetPressEventCamera(record), point);
}

// The shared gate for press and drag events. An open touch keyboard blocks them all, as m_Keyboard
// must be null.
bool MayDrag(TextEntryField* self, PointerEventRecord* record)
{
    return UIComponentBase::CallIsActive(self) && Selectable::CallCanInteract(self) &&
           record->m_Button == kPointerLeft && Object::IsTrue(self->m_TextComponent) && self->m_Keyboard == nullptr;
}

void OnBeginDrag(TextEntryField* self, PointerEventRecord* record)
{
    // The scroll loop runs only while this flag is set; OnEndDrag clears it and the loop stops at
    // its next step.
    if (managed::Require(record) && MayDrag(self, record))
        self->m_UpdateDrag = true;
}
void OnEndDrag(TextEntryField* self, PointerEventRecord* record)
{
    if (managed::Require(record) && MayDrag(self, record))
        self->m_UpdateDrag = false;
}

void OnDrag(TextEntryField* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || !MayDrag(self, record))
        return;
    Vector2 point(0.0f, 0.0f);
    LocalPoint(self, record, &point);
    // Only the focus moves. The anchor stays where OnPointerDown put it, and the text between the
    // two becomes the selection.
    self->m_CaretSelectPosition = field::Clamp(self, CharacterIndexAt(self, point) + self->m_DrawStart);
    TextEntryField::QueueCaretRebuild(self);
    // Worked out on every drag event, so bringing the pointer back inside ends a running scroll
    // loop.
    self->m_DragPositionOutOfBounds = !VirelEngine::RectTransformUtility::RectangleContainsScreenPoint(
        TextRect(self), record->m_Position, PointerEventRecord::GetPressEventCamera(record));
    // One loop at a time: further events outside the label find m_DragCoroutine set and leave the
    // running loop alone.
    if (self->m_DragPositionOutOfBounds && self->m_DragCoroutine == nullptr)
    {
        auto* routine = reinterpret_cast<DragScrollRoutine*>(ozmirt_object_new(DragScrollRoutine::s_Class));
        if (routine != nullptr)
        {
            routine->field = self;
            routine->record = record;
            routine->nextTime = 0.0f;
            // Stored before the start, because MoveNext ends any loop that is not the field's
            // current one; a step taken during StartCoroutine would otherwise quit at once.
            self->m_DragCoroutine = &routine->header;
            VirelEngine::MonoBehaviour::StartCoroutine(self, &routine->header);
        }
    }
    managed::CallVoid(UsableEventRecord::s_Use, record);
}
} // namespace

bool DragScrollRoutine::MoveNext(DragScrollRoutine* self)
{
    TextEntryField* f = self->field;
    // A forgotten loop leaves m_DragCoroutine untouched, since it may already name a newer loop.
    if (f->m_DragCoroutine != &self->header)
        return false;
    if (!f->m_UpdateDrag || !f->m_DragPositionOutOfBounds)
    {
        // Cleared so that the next drag outside the label can start a new loop.
        f->m_DragCoroutine = nullptr;
        return false;
    }
    const float now = VirelEngine::Time::GetRealtimeSinceStartup();
    // The wait is polled: the routine resumes every frame and does nothing until the time has
    // come.
    if (now < self->nextTime)
        return true;
    Vector2 point(0.0f, 0.0f);
    LocalPoint(f, self->record, &point);
    const VirelEngine::Rect r = RectTransformMembers::GetRect(TextRect(f));
    // A multi-line field scrolls only up and down, a one-line field only sideways, one character
    // at a time. The first flag of each move extends the selection instead of collapsing it.
    if (TextEntryField::IsMultiLine(f))
    {
        if (point.y > r.m_YMin + r.m_Height)
            TextEntryField::MoveUp(f, true, true);
        else if (point.y < r.m_YMin)
            TextEntryField::MoveDown(f, true, true);
    }
    else if (point.x < r.m_XMin)
        TextEntryField::MoveLeft(f, true, false);
    else if (point.x > r.m_XMin + r.m_Width)
        TextEntryField::MoveRight(f, true, false);
    // The label shows only the part that fits, so it is rebuilt to follow the moved caret.
    TextEntryField::RebuildLabel(f);
    // At most ten moves a second for lines and twenty for characters.
    self->nextTime = now + (TextEntryField::IsMultiLine(f) ? 0.1f : 0.05f);
    return true;
}

// Selects the field first, then either hands over to the touch keyboard's path or places the
// caret. Presses refused by MayDrag change nothing and leave the record unused.
void TextEntryField::OnPointerDown(TextEntryField* self, PointerEventRecord* record)
{
    if (!managed::Require(record) || !MayDrag(self, record))
        return;
    UIEventHub* hub = UIEventHub::GetCurrent();
    if (Object::IsTrue(hub))
        UIEventHub::SetSelected(hub, VirelEngine::Component::GetGameObject(self), record);
    // Read before the base handler, so an edit started in there does not count: only a field that
    // was already editing moves its caret to the press.
    const bool wasEditing = self->m_AllowInput;
    Selectable::OnPointerDown(self, record);
    // Where a touch keyboard does the editing and none is active, the press only selects the
    // field; the caret is not placed and the record is not marked used.
    if (!EditsInPlace() &&
        (self->m_Keyboard == nullptr || !VirelEngine::TouchScreenKeyboard::GetActive(self->m_Keyboard)))
    {
        OnSelect(self, record);
        return;
    }
    if (wasEditing)
    {
        Vector2 point(0.0f, 0.0f);
        LocalPoint(self, record, &point);
        const int32_t index = CharacterIndexAt(self, point) + self->m_DrawStart;
        // Giving both ends the same index collapses any selection and sets the anchor from which a
        // following drag extends.
        self->m_CaretPosition = field::Clamp(self, index);
        self->m_CaretSelectPosition = field::Clamp(self, index);
    }
    RebuildLabel(self);
    managed::CallVoid(UsableEventRecord::s_Use, record);
}

namespace field
{
// Redraws the caret mesh, creating the caret object and the mesh on first need. It does nothing
// while the keyboard shows its own input box.
void DrawCaret(TextEntryField* self)
{
    if (!TextEntryField::KeyboardInputHidden(self))
        return;
    if (self->m_CachedInputRenderer == nullptr && Object::IsTrue(self->m_TextComponent))
        CreateCaret(self);
    // Checked again, as there is still no renderer when the text component is missing.
    if (self->m_CachedInputRenderer == nullptr)
        return;
    if (self->m_Mesh == nullptr)
    {
        self->m_Mesh = reinterpret_cast<VirelEngine::Mesh*>(ozmirt_object_new(VirelEngine::Mesh::s_Class));
        VirelEngine::Mesh::Construct(self->m_Mesh);
    }
    FillCaretMesh(self, self->m_Mesh);
    VirelEngine::CanvasRenderer::SetMesh(self->m_CachedInputRenderer, self->m_Mesh);
}

// The quads are built in the text's local space, so the caret's rectangle must match the text's
// exactly or they would appear shifted or scaled.
void SyncCaretTransform(TextEntryField* self)
{
    if (!Object::IsTrue(self->m_TextComponent) || !Object::IsTrue(self->m_CaretRectTrans))
        return;
    RectTransform* from = TextRect(self);
    RectTransform* to = self->m_CaretRectTrans;
    using M = RectTransformMembers;
    // Writing a transform marks it changed even when the value is the same, so equal rectangles
    // are left alone. A property added to the copies below must be compared here too, or a change
    // in it alone would be missed.
    if (Transform::GetLocalPosition(to) == Transform::GetLocalPosition(from) &&
        Transform::GetLocalRotation(to) == Transform::GetLocalRotation(from) &&
        Transform::GetLocalScale(to) == Transform::GetLocalScale(from) &&
        M::GetAnchorMin(to) == M::GetAnchorMin(from) && M::GetAnchorMax(to) == M::GetAnchorMax(from) &&
        M::GetAnchoredPosition(to) == M::GetAnchoredPosition(from) && M::GetSizeDelta(to) == M::GetSizeDelta(from) &&
        M::GetPivot(to) == M::GetPivot(from))
        return;
    Transform::SetLocalPosition(to, Transform::GetLocalPosition(from));
    Transform::SetLocalRotation(to, Transform::GetLocalRotation(from));
    Transform::SetLocalScale(to, Transform::GetLocalScale(from));
    M::SetAnchorMin(to, M::GetAnchorMin(from));
    M::SetAnchorMax(to, M::GetAnchorMax(from));
    M::SetAnchoredPosition(to, M::GetAnchoredPosition(from));
    M::SetSizeDelta(to, M::GetSizeDelta(from));
    M::SetPivot(to, M::GetPivot(from));
}

void RefreshCaretMaterial(TextEntryField* self)
{
    if (!Object::IsTrue(self->m_TextComponent) || !Object::IsTrue(self->m_CachedInputRenderer))
        return;
    // The default material is adjusted through the text graphic, so the caret is masked just as
    // the text is. It runs again through the material callback when the text's material changes.
    VirelEngine::Material* material =
        MaskAwareGraphic::AdjustMaterial(self->m_TextComponent, CanvasVisual::SharedDefaultMaterial());
    VirelEngine::CanvasRenderer::SetMaterialAndTexture(self->m_CachedInputRenderer, material,
                                                       VirelEngine::Texture2D::GetWhiteTexture());
}

// Returns the routine for the caller to keep, or null when the object is inactive, since
// coroutines cannot start there. The blink phase comes from m_BlinkStartTime, which is not set
// here.
OzmirtObject* StartBlinking(TextEntryField* self)
{
    if (!VirelEngine::GameObject::GetActiveInHierarchy(VirelEngine::Component::GetGameObject(self)))
        return nullptr;
    auto* routine = reinterpret_cast<CaretBlinkRoutine*>(ozmirt_object_new(CaretBlinkRoutine::s_Class));
    if (routine == nullptr)
        return nullptr;
    routine->field = self;
    routine->step = 0;
    VirelEngine::MonoBehaviour::StartCoroutine(self, &routine->header);
    return &routine->header;
}

// The three delegates are made together, so testing the first is enough. They are kept in the
// field because RemoveTextCallbacks has to pass the same ones. The text component must be set.
void AddTextCallbacks(TextEntryField* self)
{
    using VirelEngine::Events::EventCallTarget;
    if (self->m_CaretRebuildCallback == nullptr)
    {
        OzmirtClass* action = EventCallTarget::s_ListenerDelegateClass;
        self->m_CaretRebuildCallback = ozmirt::CreateDelegate(action, &self->header, s_QueueCaretRebuild);
        self->m_LabelRebuildCallback = ozmirt::CreateDelegate(action, &self->header, s_RebuildLabel);
        self->m_MaterialCallback = ozmirt::CreateDelegate(action, &self->header, s_RefreshCaretMaterial);
    }
    CanvasVisual::AddGeometryDirtyListener(self->m_TextComponent, self->m_CaretRebuildCallback);
    CanvasVisual::AddGeometryDirtyListener(self->m_TextComponent, self->m_LabelRebuildCallback);
    CanvasVisual::AddMaterialDirtyListener(self->m_TextComponent, self->m_MaterialCallback);
}

// Detaches from the current m_TextComponent, so it has to run before that is replaced. A field
// that never attached has no delegates and returns at once.
void RemoveTextCallbacks(TextEntryField* self)
{
    if (self->m_CaretRebuildCallback == nullptr)
        return;
    CanvasVisual::RemoveGeometryDirtyListener(self->m_TextComponent, self->m_CaretRebuildCallback);
    CanvasVisual::RemoveGeometryDirtyListener(self->m_TextComponent, self->m_LabelRebuildCallback);
    CanvasVisual::RemoveMaterialDirtyListener(self->m_TextComponent, self->m_MaterialCallback);
}

// Adds the caret's methods and drag interfaces to the field's class k and declares the two routine
// classes. PointerEventRecord's class must exist already, because its type is used in the
// signatures.
void DeclareCaretMembers(OzmirtImage* image, OzmirtClass* k)
{
    using namespace ozmirt;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* pointerType = TypeOf(PointerEventRecord::s_Class);
    s_QueueCaretRebuild = AddInstanceMethodTyped<&QueueCaretRebuildCallback>(k, "QueueCaretRebuild", voidType, {});
    s_RebuildLabel = AddInstanceMethodTyped<&RebuildLabelCallback>(k, "UpdateLabel", voidType, {});
    s_RefreshCaretMaterial =
        AddInstanceMethodTyped<&RefreshCaretMaterialCallback>(k, "RefreshCaretMaterial", voidType, {});
    AddInstanceMethodTyped<&OnBeginDrag>(k, "OnBeginDrag", voidType, {pointerType}, managed::kVirtual);
    AddInstanceMethodTyped<&OnDrag>(k, "OnDrag", voidType, {pointerType}, managed::kVirtual);
    AddInstanceMethodTyped<&OnEndDrag>(k, "OnEndDrag", voidType, {pointerType}, managed::kVirtual);
    // The drag methods above are matched to these interfaces, through which the event dispatch
    // finds a receiver.
    for (EventKind kind : {kIBeginDragReceiver, kIDragReceiver, kIEndDragReceiver})
        AddInterface(k, UIEventDispatch::ReceiverInterface(kind));

    OzmirtClass* objectClass = CorlibClass("System", "Object");
    const uint32_t interfaceMethod = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    OzmirtClass* enumerator = CorlibClass("System.Collections", "IEnumerator");
    OzmirtClass* disposable = CorlibClass("System", "IDisposable");
    // The size given is that of the C++ struct, so each new object has room for its fields. If the
    // declaration yields null, the members are skipped.
    if (OzmirtClass* blink = CaretBlinkRoutine::s_Class =
            DeclareClass(image, kNamespace, "CaretBlinkRoutine", objectClass, sizeof(CaretBlinkRoutine)))
    {
        AddInterface(blink, enumerator);
        if (disposable != nullptr)
            AddInterface(blink, disposable);
        // The reference is declared at its real offset, so the runtime knows of it; the plain
        // number step is known to the C++ code alone.
        AddField(blink, "field", TypeOf(k), offsetof(CaretBlinkRoutine, field), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&CaretBlinkRoutine::MoveNext>(blink, "MoveNext", interfaceMethod);
        // The names MoveNext, get_Current and Reset must match those of IEnumerator, or the
        // runtime could not bind them to the interface.
        AddInstanceMethodTyped<&CaretBlinkRoutine::GetCurrent>(blink, "get_Current", TypeOf(objectClass), {},
                                                               interfaceMethod);
        AddInstanceMethod<&CaretBlinkRoutine::Nothing>(blink, "Dispose", interfaceMethod);
        AddInstanceMethod<&CaretBlinkRoutine::Nothing>(blink, "Reset", interfaceMethod);
    }
    if (OzmirtClass* drag = DragScrollRoutine::s_Class =
            DeclareClass(image, kNamespace, "DragScrollRoutine", objectClass, sizeof(DragScrollRoutine)))
    {
        AddInterface(drag, enumerator);
        if (disposable != nullptr)
            AddInterface(drag, disposable);
        // Both references are declared, the field and the event record, as the loop uses them
        // across frames.
        AddField(drag, "field", TypeOf(k), offsetof(DragScrollRoutine, field), kOzmirtFieldAttrPrivate);
        AddField(drag, "record", pointerType, offsetof(DragScrollRoutine, record), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&DragScrollRoutine::MoveNext>(drag, "MoveNext", interfaceMethod);
        AddInstanceMethodTyped<&DragScrollRoutine::GetCurrent>(drag, "get_Current", TypeOf(objectClass), {},
                                                               interfaceMethod);
        AddInstanceMethod<&DragScrollRoutine::Nothing>(drag, "Dispose", interfaceMethod);
        AddInstanceMethod<&DragScrollRoutine::Nothing>(drag, "Reset", interfaceMethod);
    }
}
} // namespace field
} // namespace VirelEngineUI
