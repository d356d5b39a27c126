// Feeds arbitrary bytes as the stored fields of each UI component class, the way a scene's script
// components are read: for every class of the session's list, one component of it reads the
// bytes with the streamed read, another with the checked read against the class's current tree
// (so former field names and converted types are taken). Each sits on an inactive game object
// beside an event hub of default fields (an input module needs one); the object is then
// activated, which runs the components' Awake and OnEnable, and two frames run (the hub's Update
// picks and runs its module; every other component's Update runs too) before the object is
// destroyed. A read may log, and so may the components; nothing may crash, leak, hang or touch
// memory outside its buffers, and no hub or raycaster may stay registered once its object is gone.
//
// The graphic and the layout hints sit instead on a rect transform with a canvas renderer below
// the session's canvas, its size taken from the input's last eight bytes (negative, NaN or
// huge as they come); each frame ends with the canvases' will-render event, which rebuilds the
// graphic's mesh. Then the element's six size queries must answer numbers, never NaN (a NaN
// hint is no hint), and a graphic over a rect of negative or NaN size must have handed its
// renderer an empty mesh. An image also gets a sprite made from the input's first bytes (its size,
// border, density and padding as they come), and whatever its fill values and modes its mesh must
// stay under the vertex limit with no infinite corner over a finite rect. A text draws with the
// session's font whatever sizes, best-fit limits, line spacing, alignments, wrap modes and markup
// it read, a texture image the session's texture through whatever UV rectangle it read (mirrored,
// empty or NaN); their meshes too stay under the limit, every corner finite over a finite rect.
//
// A control (button, toggle) sits on such an element with the plain graphic, which becomes its
// state graphic, so its transition kind, colours, multiplier and fade duration as they come are
// shown (tinted, faded, swapped, triggered) through both frames; a submit and a left click then
// run its press and its fade. The canvas size adapter sits on a root canvas of its own: whatever
// its reference resolution, match mode and values, the canvas's scale factor must stay finite and
// at least 0.01.
//
// A dropdown reads its option list as it comes (entries missing among them); the input's first
// byte then picks its list template: as read, a valid one below it, the canvas above it (which
// holds the dropdown itself), or one outside the control, its row label in its row or outside.
// The click opens the list, which the dropdown's destruction must take along with its blocker.
//
// The masks, the arrangement groups, the fitters and the mesh effects are canvas elements too.
// A stencil mask or a mesh effect sits on the plain graphic; a stencil mask has nine more masks
// nested below it, each on a plain graphic, so the ninth and tenth (nested too deep) log and
// draw unmasked; a rect clip mask and an arrangement group have three plain graphics below
// them, sized from the input like their parent, which they clip or lay out whatever their
// padding, spacing, counts, cell sizes and corners (0 or negative among them), and a fitter
// sizes its rect by whatever ratio or rule it read (a ratio of 0 among them).
//
// A scroll area has a viewport below it with a content of three plain graphics, a scrollbar below
// it and another below the canvas; the input's first bytes then point its content, viewport and
// bars at what it read, at nothing, at those parts, at its own rect or at rects outside it (the
// canvas's, the outer bar's), whatever its limit, spring time, retention (negative among them),
// wheel scale and gaps. After the two frames a drag, a wheel and its release at points and deltas
// from the input, and two more frames, run; no rect it moves or sizes may be left NaN or
// infinite where it was finite, and the canvas's own rect is put back for the next class.
//
// Speed: 2 inputs a second before each class's script record was kept for the run (every input
// built each class's record and field commands again), 8 after; the rest is the components'
// own work and the three collections that end each input. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/CoreGraphics/VertexHelper.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/Textures/Texture2D.h"
#include "Managed/VirelEngine.UI/Layout/LayoutQuery.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "fuzz/UIFuzzSession.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace
{
using uifuzz::Session;

void ReadStreamed(MonoBehaviour& behaviour, const uint8_t* data, size_t size)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return;
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    TransferScriptFields(transfer, instance, behaviour.GetManagedClass(), nullptr);
    transfer.GetCursor().Close();
}

void ReadChecked(MonoBehaviour& behaviour, const TypeTree& tree, const uint8_t* data, size_t size)
{
    ScriptingObjectPtr instance = behaviour.GetInstance();
    if (instance == nullptr)
        return;
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    transfer.BeginTransfer("Base", ManagedRuntime::GetClassName(behaviour.GetManagedClass()), nullptr, true);
    TransferScriptFields(transfer, instance, behaviour.GetManagedClass(), nullptr);
    transfer.EndTransfer();
    transfer.EndRead();
}

OzmirtMethod* StaticMethod(OzmirtClass* klass, const char* name, uint32_t parameterCount)
{
    void* iterator = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iterator))
        if (std::strcmp(ozmirt_method_get_name(method), name) == 0 &&
            ozmirt_method_get_param_count(method) == parameterCount)
            return method;
    FuzzCheck(false);
    return nullptr;
}

// The one-argument instance method of that name, on the class or a parent.
OzmirtMethod* InstanceMethod(OzmirtClass* klass, const char* name)
{
    for (OzmirtClass* k = klass; k != nullptr; k = ozmirt_class_get_parent(k))
        if (OzmirtMethod* method = VirelEngineUI::managed::OwnMethod(k, name, 1))
            return method;
    FuzzCheck(false);
    return nullptr;
}

// Called as a script calls it; an exception is the component's to log, not a fault.
uint64_t CallScript(OzmirtMethod* method, void* argument)
{
    void* args[] = {argument};
    uint64_t value = 0;
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke_unboxed(method, nullptr, argument != nullptr ? args : nullptr, &value, &exception);
    return exception == nullptr ? value : 0;
}

void Frame(Session& session, GameObject& go)
{
    session.clock += 1.0 / 60.0;
    session.time->UpdateFrameTime();
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(&go.GetComponentAtIndex(i)))
            if (behaviour->GetEnabled())
                behaviour->CallMethodByName("Update");
    for (size_t i = 0; i < go.GetComponentCount(); ++i)
        if (MonoBehaviour* behaviour = dynamic_cast<MonoBehaviour*>(&go.GetComponentAtIndex(i)))
            if (behaviour->GetEnabled())
                behaviour->CallMethodByName("LateUpdate");
    static OzmirtMethod* s_WillRender = StaticMethod(VirelEngine::Canvas::s_Class, "SendWillRenderCanvases", 0);
    CallScript(s_WillRender, nullptr);
    if (InputManager* input = GetInputManager())
        input->EndFrame();
}

Vector2f SizeFrom(const uint8_t* data, size_t size)
{
    Vector2f sizeDelta(100.0f, 40.0f);
    if (size >= 8)
        std::memcpy(&sizeDelta, data + size - 8, 8);
    return sizeDelta;
}

void CheckElement(Session& session, GameObject& go, OzmirtClass* klass)
{
    ScriptingObjectPtr rect = ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>());
    static const char* const kQueries[] = {"QueryMinWidth",  "QueryPreferredWidth",  "QueryFlexibleWidth",
                                           "QueryMinHeight", "QueryPreferredHeight", "QueryFlexibleHeight"};
    for (const char* query : kQueries)
    {
        const uint64_t bits = CallScript(StaticMethod(VirelEngineUI::LayoutQuery::s_Class, query, 1), rect);
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        FuzzCheck(!std::isnan(value));
    }
    const Rectf r = go.QueryComponent<UI::RectTransform>()->GetRect();
    if (klass != session.graphic || (r.width >= 0.0f && r.height >= 0.0f))
        return;
    const SharedMeshContents* mesh = go.QueryComponent<UI::CanvasRenderer>()->GetMeshContents();
    FuzzCheck(mesh == nullptr || mesh->vertexData.GetVertexCount() == 0);
}

// Sizes beyond this are held to it: products of two of them stay finite.
constexpr float kLargestSize = 1.0e6f;

// A sprite over the session's texture whose rect, border, density and padding are the first 36
// bytes of the input as floats (a sprite of no size, borders wider than it, a density of 0 or
// below, NaN; a finite value held to the largest size); null for a shorter input.
Sprite* SpriteFrom(Session& session, const uint8_t* data, size_t size)
{
    float values[9];
    if (size < sizeof(values) || session.spriteTexture == nullptr)
        return nullptr;
    std::memcpy(values, data, sizeof(values));
    for (float& value : values)
        if (std::isfinite(value))
            value = std::max(-kLargestSize, std::min(kLargestSize, value));
    Sprite* sprite = Object::Produce<Sprite>();
    sprite->SetRect(Rectf(0.0f, 0.0f, values[0], values[1]));
    sprite->SetBorder(Vector4f(values[2], values[3], values[4], values[5]));
    sprite->SetPixelsToUnits(values[6]);
    SpriteRenderData& render = sprite->GetRenderData();
    render.texture = PPtr<Texture2D>(session.spriteTexture);
    render.textureRectOffset = Vector2f(values[7], values[8]);
    render.textureRect = Rectf(values[7], values[8], values[0] - values[7], values[1] - values[8]);
    return sprite;
}

// Whatever the fields, the sprite and the rect, the mesh the graphic handed over is one the
// device can take: fewer vertices than the vertex helper's limit, and over a rect of at most the
// largest size no infinite position (a sprite of no size, a density of 0 or NaN divide nothing by
// 0); with finiteOnly, no NaN position either.
void CheckGraphicMesh(GameObject& go, bool finiteOnly)
{
    const SharedMeshContents* mesh = go.QueryComponent<UI::CanvasRenderer>()->GetMeshContents();
    if (mesh == nullptr)
        return;
    const VertexData& vertices = mesh->vertexData;
    FuzzCheck(vertices.GetVertexCount() < uint32_t(VirelEngineUI::VertexHelper::kVertexLimit));
    const Rectf r = go.QueryComponent<UI::RectTransform>()->GetRect();
    for (float extent : {r.x, r.y, r.width, r.height})
        if (!(std::fabs(extent) <= kLargestSize))
            return;
    uint32_t stride = 0;
    const uint8_t* positions = vertices.GetChannelPointer(kShaderChannelVertex, 0, stride);
    for (uint32_t i = 0; positions != nullptr && i < vertices.GetVertexCount(); ++i)
    {
        float p[3];
        std::memcpy(p, positions + i * stride, sizeof(p));
        FuzzCheck(!std::isinf(p[0]) && !std::isinf(p[1]));
        FuzzCheck(!finiteOnly || (std::isfinite(p[0]) && std::isfinite(p[1])));
    }
}

// A canvas element below the parent, of the size, with fresh components of the classes.
GameObject& Below(GameObject& parent, Vector2f sizeDelta, std::initializer_list<OzmirtClass*> classes)
{
    GameObject* child = CreateGameObjectWithHideFlags("Below", false, 0, {"RectTransform", "CanvasRenderer"});
    child->QueryComponent<Transform>()->SetParent(parent.QueryComponent<Transform>());
    child->QueryComponent<UI::RectTransform>()->SetSizeDelta(sizeDelta);
    for (OzmirtClass* klass : classes)
        uifuzz::AddComponent(*child, klass);
    return *child;
}

VirelEngine::RectTransform* ManagedRect(GameObject& go)
{
    return reinterpret_cast<VirelEngine::RectTransform*>(
        ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
}

// A list template of a viewport, a content and a row toggle with its label, below the parent.
GameObject& ListTemplate(Session& session, GameObject& parent, Vector2f size, VirelEngineUI::Text** label)
{
    GameObject& listTemplate = Below(parent, size, {});
    GameObject& content = Below(Below(listTemplate, size, {}), size, {});
    GameObject& row = Below(content, size, {session.graphic, VirelEngineUI::Toggle::s_Class});
    GameObject& text = Below(row, size, {VirelEngineUI::Text::s_Class});
    *label = nullptr;
    for (size_t i = 0; i < text.GetComponentCount(); ++i)
        if (auto* behaviour = dynamic_cast<MonoBehaviour*>(&text.GetComponentAtIndex(i)))
            *label = reinterpret_cast<VirelEngineUI::Text*>(behaviour->GetInstance());
    listTemplate.SetActive(false);
    return listTemplate;
}

// The dropdown's template as the input's first byte picks it; what it makes outside the control
// is handed back to be destroyed after it.
GameObject* PickListTemplate(Session& session, VirelEngineUI::Dropdown* dropdown, GameObject& go, const uint8_t* data,
                             size_t size)
{
    if (dropdown == nullptr || size == 0)
        return nullptr;
    VirelEngineUI::Text* label = nullptr;
    switch (data[0] % 5)
    {
    case 1:
        dropdown->m_ListTemplate = ManagedRect(ListTemplate(session, go, SizeFrom(data, size), &label));
        dropdown->m_RowLabel = label;
        return nullptr;
    case 2:
        dropdown->m_ListTemplate = ManagedRect(*session.canvas);
        return nullptr;
    case 3:
    case 4:
    {
        GameObject& outside = ListTemplate(session, *session.canvas, SizeFrom(data, size), &label);
        dropdown->m_ListTemplate = ManagedRect(outside);
        dropdown->m_RowLabel = label;
        if (data[0] % 5 == 4)
        {
            VirelEngineUI::Text* stray = nullptr;
            ListTemplate(session, outside, SizeFrom(data, size), &stray);
            dropdown->m_RowLabel = stray;
        }
        return &outside;
    }
    default:
        return nullptr;
    }
}

// A submit and a left click as the input module sends them, then a frame for the fades.
void Operate(Session& session, MonoBehaviour& control, GameObject& go)
{
    ScriptingObjectPtr instance = control.GetInstance();
    if (instance == nullptr)
        return;
    OzmirtClass* klass = control.GetManagedClass();
    VirelEngineUI::UIEventHub* hub = VirelEngineUI::UIEventHub::GetCurrent();
    VirelEngineUI::PointerEventRecord* pointer = VirelEngineUI::PointerEventRecord::New(hub);
    VirelEngineUI::UIEventRecord* record = VirelEngineUI::UIEventRecord::New(hub);
    FuzzCheck(pointer != nullptr && record != nullptr);
    pointer->m_Button = VirelEngineUI::kPointerLeft;
    for (const char* name : {"OnPointerEnter", "OnPointerDown", "OnPointerUp", "OnPointerClick", "OnSubmit"})
    {
        void* args[] = {std::strcmp(name, "OnSubmit") == 0 ? static_cast<void*>(record) : pointer};
        OzmirtObject* exception = nullptr;
        uint64_t value = 0;
        ozmirt_runtime_invoke_unboxed(VirelEngineUI::managed::Override(instance, InstanceMethod(klass, name)), instance,
                                      args, &value, &exception);
    }
    Frame(session, go);
}

// What a scroll area's references may point at.
struct ScrollParts
{
    GameObject* viewport = nullptr;
    GameObject* content = nullptr;
    MonoBehaviour* innerBar = nullptr;
    GameObject* outerBarObject = nullptr; // below the canvas, outside the area
    MonoBehaviour* outerBar = nullptr;
};

ScrollParts MakeScrollParts(Session& session, GameObject& area, Vector2f sizeDelta)
{
    ScrollParts parts;
    parts.viewport = &Below(area, sizeDelta, {});
    parts.content = &Below(*parts.viewport, sizeDelta, {});
    for (int i = 0; i < 3; ++i)
        Below(*parts.content, sizeDelta, {session.graphic});
    OzmirtClass* bar = VirelEngineUI::Scrollbar::s_Class;
    parts.innerBar = uifuzz::AddComponent(Below(area, sizeDelta, {session.graphic}), bar);
    parts.outerBarObject = &Below(*session.canvas, sizeDelta, {session.graphic});
    parts.outerBar = uifuzz::AddComponent(*parts.outerBarObject, bar);
    return parts;
}

VirelEngine::RectTransform* ManagedRectOf(GameObject* go)
{
    return reinterpret_cast<VirelEngine::RectTransform*>(
        ManagedRuntime::GetOrCreateManagedObject(go->QueryComponent<UI::RectTransform>()));
}

// The rect the selector names, or the one read (kept) for selector 0.
VirelEngine::RectTransform* ChooseRect(Session& session, uint8_t selector, VirelEngine::RectTransform* read,
                                       GameObject& area, const ScrollParts& parts)
{
    GameObject* const choices[] = {nullptr, &area, parts.viewport, parts.content, session.canvas, parts.outerBarObject};
    const uint8_t pick = selector % 7;
    if (pick == 0)
        return read;
    GameObject* chosen = choices[pick - 1];
    return chosen != nullptr ? ManagedRectOf(chosen) : nullptr;
}

VirelEngineUI::Scrollbar* ChooseBar(uint8_t selector, VirelEngineUI::Scrollbar* read, const ScrollParts& parts)
{
    switch (selector % 4)
    {
    case 0:
        return read;
    case 1:
        return nullptr;
    case 2:
        return reinterpret_cast<VirelEngineUI::Scrollbar*>(parts.innerBar->GetInstance());
    default:
        return reinterpret_cast<VirelEngineUI::Scrollbar*>(parts.outerBar->GetInstance());
    }
}

void PointScrollArea(Session& session, MonoBehaviour& component, GameObject& area, const ScrollParts& parts,
                     const uint8_t* data, size_t size)
{
    auto* scroll = reinterpret_cast<VirelEngineUI::ScrollArea*>(component.GetInstance());
    if (scroll == nullptr || size < 3)
        return;
    scroll->m_Content = ChooseRect(session, data[0], scroll->m_Content, area, parts);
    scroll->m_Viewport = ChooseRect(session, data[1], scroll->m_Viewport, area, parts);
    scroll->m_HorizontalBar = ChooseBar(data[2], scroll->m_HorizontalBar, parts);
    scroll->m_VerticalBar = ChooseBar(uint8_t(data[2] >> 2), scroll->m_VerticalBar, parts);
}

float FloatAt(const uint8_t* data, size_t size, size_t at, float otherwise)
{
    if (size < at + sizeof(float))
        return otherwise;
    float value;
    std::memcpy(&value, data + at, sizeof(value));
    return value;
}

// A drag from one input point to another, a wheel of an input delta and the release, then two frames.
void ScrollAround(Session& session, MonoBehaviour& component, GameObject& go, const ScrollParts& parts,
                  const uint8_t* data, size_t size)
{
    ScriptingObjectPtr instance = component.GetInstance();
    if (instance == nullptr)
        return;
    GameObject* const rects[] = {&go, parts.viewport, parts.content, session.canvas, parts.outerBarObject};
    bool finite[2 * 5];
    for (size_t i = 0; i < 5; ++i)
    {
        const UI::RectTransform& rect = *rects[i]->QueryComponent<UI::RectTransform>();
        finite[2 * i] = IsFinite(rect.GetAnchoredPosition());
        finite[2 * i + 1] = IsFinite(rect.GetSizeDelta());
    }
    OzmirtClass* klass = component.GetManagedClass();
    VirelEngineUI::PointerEventRecord* pointer =
        VirelEngineUI::PointerEventRecord::New(VirelEngineUI::UIEventHub::GetCurrent());
    FuzzCheck(pointer != nullptr);
    pointer->m_Button = VirelEngineUI::kPointerLeft;
    const float points[] = {FloatAt(data, size, 3, 320), FloatAt(data, size, 7, 240), FloatAt(data, size, 11, 300),
                            FloatAt(data, size, 15, 100)};
    pointer->m_ScrollDelta = VirelEngine::Vector2(FloatAt(data, size, 19, 0), FloatAt(data, size, 23, -3));
    const struct
    {
        const char* handler;
        int point;
    } steps[] = {
        {"OnInitializePotentialDrag", 0}, {"OnBeginDrag", 0}, {"OnDrag", 1}, {"OnScroll", 1}, {"OnEndDrag", 1}};
    for (const auto& step : steps)
    {
        pointer->m_Position = VirelEngine::Vector2(points[2 * step.point], points[2 * step.point + 1]);
        void* args[] = {pointer};
        OzmirtObject* exception = nullptr;
        uint64_t value = 0;
        ozmirt_runtime_invoke_unboxed(VirelEngineUI::managed::Override(instance, InstanceMethod(klass, step.handler)),
                                      instance, args, &value, &exception);
    }
    Frame(session, go);
    Frame(session, go);
    for (size_t i = 0; i < 5; ++i)
    {
        const UI::RectTransform& rect = *rects[i]->QueryComponent<UI::RectTransform>();
        FuzzCheck(!finite[2 * i] || IsFinite(rect.GetAnchoredPosition()));
        FuzzCheck(!finite[2 * i + 1] || IsFinite(rect.GetSizeDelta()));
    }
}

void ReadAndRun(Session& session, size_t index, bool checked, const uint8_t* data, size_t size)
{
    OzmirtClass* klass = session.classes[index];
    const bool element = uifuzz::IsCanvasElement(session, klass);
    const bool adapter = std::strcmp(ozmirt_class_get_name(klass), "CanvasSizeAdapter") == 0;
    GameObject* go = element   ? CreateGameObjectWithHideFlags("Fuzzed", false, 0, {"RectTransform", "CanvasRenderer"})
                     : adapter ? CreateGameObjectWithHideFlags("Fuzzed", false, 0, {"RectTransform", "Canvas"})
                               : uifuzz::NewGameObject("Fuzzed");
    go->SetActive(false);
    if (element)
    {
        go->QueryComponent<Transform>()->SetParent(session.canvas->QueryComponent<Transform>());
        go->QueryComponent<UI::RectTransform>()->SetSizeDelta(SizeFrom(data, size));
    }
    if (klass != session.hub)
        uifuzz::AddComponent(*go, session.hub);
    if (uifuzz::IsControl(klass) || uifuzz::NeedsGraphic(klass))
        uifuzz::AddComponent(*go, session.graphic);
    MonoBehaviour* component = uifuzz::AddComponent(*go, klass);
    if (std::strcmp(ozmirt_class_get_name(klass), "Mask") == 0)
    {
        GameObject* parent = go;
        for (int depth = 1; depth < 10; ++depth)
            parent = &Below(*parent, SizeFrom(data, size), {session.graphic, klass});
    }
    if (uifuzz::HasChildren(klass))
        for (int i = 0; i < 3; ++i)
            Below(*go, SizeFrom(data, size), {session.graphic});
    const bool scroll = klass == VirelEngineUI::ScrollArea::s_Class;
    ScrollParts parts;
    UI::RectTransform* canvasRect = session.canvas->QueryComponent<UI::RectTransform>();
    const Vector2f canvasAt = canvasRect->GetAnchoredPosition(), canvasSize = canvasRect->GetSizeDelta();
    const Vector2f canvasMin = canvasRect->GetAnchorMin(), canvasMax = canvasRect->GetAnchorMax();
    if (scroll)
        parts = MakeScrollParts(session, *go, SizeFrom(data, size));
    if (checked)
        ReadChecked(*component, *session.trees[index], data, size);
    else
        ReadStreamed(*component, data, size);
    if (scroll)
        PointScrollArea(session, *component, *go, parts, data, size);
    const bool image = klass == VirelEngineUI::Image::s_Class;
    Sprite* sprite = image ? SpriteFrom(session, data, size) : nullptr;
    if (sprite != nullptr)
        reinterpret_cast<VirelEngineUI::Image*>(component->GetInstance())->m_Sprite =
            reinterpret_cast<VirelEngine::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(sprite));
    const bool text = klass == VirelEngineUI::Text::s_Class;
    if (text)
        if (VirelEngineUI::TextStyleData* style =
                reinterpret_cast<VirelEngineUI::Text*>(component->GetInstance())->m_FontData)
            style->m_Font =
                reinterpret_cast<VirelEngine::Font*>(ManagedRuntime::GetOrCreateManagedObject(session.font.font.get()));
    GameObject* outside =
        klass == VirelEngineUI::Dropdown::s_Class
            ? PickListTemplate(session, reinterpret_cast<VirelEngineUI::Dropdown*>(component->GetInstance()), *go, data,
                               size)
            : nullptr;
    const bool textureImage = klass == VirelEngineUI::TextureImage::s_Class;
    if (textureImage)
        reinterpret_cast<VirelEngineUI::TextureImage*>(component->GetInstance())->m_Texture =
            reinterpret_cast<VirelEngine::Texture*>(ManagedRuntime::GetOrCreateManagedObject(session.spriteTexture));
    go->SetActive(true);
    Frame(session, *go);
    Frame(session, *go);
    if (uifuzz::IsControl(klass))
        Operate(session, *component, *go);
    if (scroll)
        ScrollAround(session, *component, *go, parts, data, size);
    if (adapter)
    {
        const float factor = go->QueryComponent<UI::Canvas>()->GetScaleFactor();
        FuzzCheck(std::isfinite(factor) && factor >= 0.01f);
    }
    if (element)
        CheckElement(session, *go, klass);
    if (image || text || textureImage)
        CheckGraphicMesh(*go, !image);
    DestroyObjectImmediate(go);
    if (outside != nullptr)
        DestroyObjectImmediate(outside);
    if (scroll)
    {
        DestroyObjectImmediate(parts.outerBarObject);
        canvasRect->SetAnchorMin(canvasMin);
        canvasRect->SetAnchorMax(canvasMax);
        canvasRect->SetAnchoredPosition(canvasAt);
        canvasRect->SetSizeDelta(canvasSize);
    }
    if (sprite != nullptr)
        DestroySingleObject(sprite);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    uifuzz::Start(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Session& session = uifuzz::Get();
    for (size_t i = 0; i < session.classes.size(); ++i)
        for (bool checked : {false, true})
            ReadAndRun(session, i, checked, data, size);
    uifuzz::ReleaseDestroyedWrappers();
    FuzzCheck(VirelEngineUI::UIEventHub::EnabledHubs()->size == 0);
    FuzzCheck(VirelEngineUI::RaycasterRegistry::Raycasters()->size == 0);
    return 0;
}
