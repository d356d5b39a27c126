/*
 * Builds ready-made controls as trees of game objects that each start with a rect transform, and
 * makes the builders callable from managed code. A builder creates a root and its children, adds
 * images, texts and the control component, then sets the references and rect values that tie them
 * together. Root and Child create the objects, and Attach hooks one under another and hands the
 * layer down. The scroll area and the dropdown reuse the scrollbar builder and share helpers for
 * the viewport, the vertical bar and the scrolling component. The declaration step fills in the
 * two class pointers, the only state kept, and needs the classes it refers to declared before it.
 */
#include "Managed/VirelEngine.UI/Controls/StandardControlFactory.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/ScrollArea.h"
#include "Managed/VirelEngine.UI/Controls/Scrollbar.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/Controls/Slider.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/ManagedCalls.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Masking/Mask.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Transform.h"

#include <cstddef>

namespace VirelEngineUI
{
namespace
{
using F = StandardControlFactory;
using VirelEngine::Color;
using VirelEngine::Component;
using VirelEngine::GameObject;
using VirelEngine::Object;
using VirelEngine::RectTransform;
using VirelEngine::RectTransformMembers;
using VirelEngine::Transform;
using VirelEngine::Vector2;

// The objects' names; where two objects share one, the same constant names both.
constexpr char kPanel[] = "Panel";
// These become the names of the built objects, and for the button and the toggle also the text on
// their label, so a change here can change what is shown.
constexpr char kButton[] = "Button";
constexpr char kText[] = "Text";
constexpr char kImage[] = "Image";
constexpr char kTextureImage[] = "Texture Image";
constexpr char kSlider[] = "Slider";
constexpr char kBackground[] = "Background";
constexpr char kFillArea[] = "Fill Area";
constexpr char kFill[] = "Fill";
constexpr char kHandleArea[] = "Handle Area";
constexpr char kHandle[] = "Handle";
constexpr char kScrollbar[] = "Scrollbar";
constexpr char kSlidingArea[] = "Sliding Area";
constexpr char kToggle[] = "Toggle";
constexpr char kCheckmark[] = "Checkmark";
constexpr char kLabel[] = "Label";
constexpr char kEntryField[] = "Text Entry Field";
constexpr char kPlaceholder[] = "Placeholder";
constexpr char kScrollArea[] = "Scroll Area";
constexpr char kHorizontalScrollbar[] = "Horizontal Scrollbar";
constexpr char kVerticalScrollbar[] = "Vertical Scrollbar";
constexpr char kDropdown[] = "Dropdown";
constexpr char kArrow[] = "Arrow";
constexpr char kTemplate[] = "Template";
constexpr char kViewport[] = "Viewport";
constexpr char kContent[] = "Content";
constexpr char kItem[] = "Item";
constexpr char kItemBackground[] = "Item Background";
constexpr char kItemCheckmark[] = "Item Checkmark";
constexpr char kItemLabel[] = "Item Label";

// The initial texts.
constexpr char kTextText[] = "New Text";
constexpr char kPlaceholderText[] = "Enter text...";
// All three become dropdown entries; the first is also put into the text of the template row.
constexpr const char* kOptionTexts[] = {"Option A", "Option B", "Option C"};

// SetStyle passes these as raw int32 arguments to set_alignment and set_fontStyle, so the compiler
// cannot check them against the numbering the text class uses.
constexpr int32_t kAlignMiddleLeft = 3;
constexpr int32_t kAlignMiddleCentre = 4;
constexpr int32_t kFontStyleItalic = 2;
constexpr float kScrollAreaSize = 200.0f;

// Turns the plain character constants into the managed strings that Root takes, since Root is also
// declared as a managed method.
GameObject* NamedRoot(const char* name, Vector2 size)
{
    return F::Root(ozmirt_string_new(name), size);
}
GameObject* NamedChild(const char* name, GameObject* parent)
{
    return F::Child(ozmirt_string_new(name), parent);
}
// Callers use the result without a test: they pass objects made by Root, which creates each one
// with a rect transform.
RectTransform* RectOf(GameObject* go)
{
    return VirelEngine::GetComponent<RectTransform>(go);
}
// The size for the panel, button, text, text entry field and dropdown; the slider, scrollbar and
// toggle start from Thin.
Vector2 Thick()
{
    return Vector2(F::kThickWidth, F::kThickHeight);
}
Vector2 Thin()
{
    return Vector2(F::kThinWidth, F::kThinHeight);
}

// Anchors are fractions of the parent's rect, and the size delta is added to the span between
// them. With equal anchors the delta is the size itself; with anchors 0 to 1 a delta of -20 in a
// parent 160 wide gives 140.
void SetAnchors(GameObject* go, Vector2 min, Vector2 max)
{
    RectTransform* rect = RectOf(go);
    RectTransformMembers::SetAnchorMin(rect, min);
    RectTransformMembers::SetAnchorMax(rect, max);
}
void SetSize(GameObject* go, Vector2 size)
{
    RectTransformMembers::SetSizeDelta(RectOf(go), size);
}
void SetPosition(GameObject* go, Vector2 position)
{
    RectTransformMembers::SetAnchoredPosition(RectOf(go), position);
}
void SetPivot(GameObject* go, Vector2 pivot)
{
    RectTransformMembers::SetPivot(RectOf(go), pivot);
}
// Both offsets are measured from the matching anchor corner, so an inset is positive at the lower
// left and negative at the upper right. In a stretched 160 by 30 parent, (10, 6) and (-10, -7)
// leave 140 by 17. This fixes the size too, so a later SetSize or Stretch would undo it.
void SetOffsets(GameObject* go, Vector2 min, Vector2 max)
{
    RectTransformMembers::SetLowerLeftOffset(RectOf(go), min);
    RectTransformMembers::SetUpperRightOffset(RectOf(go), max);
}
// Makes the object cover its parent exactly. The size has to be cleared as well: the 100 by 100
// that Child gives would otherwise be added to the parent's size.
void Stretch(GameObject* go)
{
    SetAnchors(go, Vector2(0, 0), Vector2(1, 1));
    SetSize(go, Vector2(0, 0));
}

// Returns null when no image could be added, and the builders hand that result on as it is. Unless
// sliced is set, the new image keeps its own draw mode. The sprite may be null, as for the
// background of a dropdown row.
Image* AddImage(GameObject* go, VirelEngine::Sprite* sprite, bool sliced, Color color)
{
    Image* image = VirelEngine::AddComponent<Image>(go);
    if (!Object::IsTrue(image))
        return nullptr;
    Image::SetSprite(image, sprite);
    if (sliced)
        Image::SetDrawMode(image, kImageSliced);
    CanvasVisual::SetTintColor(image, color);
    return image;
}

// A text style property through the text's own setter, which marks what it changes.
template <typename T> void SetStyle(Text* text, const char* setter, T value)
{
    static_assert(sizeof(T) <= sizeof(int32_t), "the style setters take an int or a bool");
    // The setter is looked up by name and argument count at run time, so a misspelled name still
    // compiles and the call then does nothing. The value goes in by address, which is why T must
    // be the exact type the setter takes.
    OzmirtMethod* method = managed::OwnMethod(Text::s_Class, setter, 1);
    if (method != nullptr)
        managed::CallVoid(method, text, {&value});
}

// Content may be null, as for the dropdown's caption and row label, whose texts are filled in
// later. Returns null when no text could be added, so callers test the result before styling it.
Text* AddText(GameObject* go, OzmirtString* content)
{
    Text* text = VirelEngine::AddComponent<Text>(go);
    if (!Object::IsTrue(text))
        return nullptr;
    Text::SetText(text, content);
    CanvasVisual::SetTintColor(text, F::TextColor());
    Text::UseBuiltinFont(text);
    return text;
}

// Button and toggle use this for their label, so a new button reads "Button".
OzmirtString* NameOf(GameObject* go)
{
    return Object::GetName(go);
}

// Sets the layer on the transform's own object too, then goes depth first through its children.
// The child count can be read once because nothing here adds or removes children.
void SetLayerBelow(Transform* transform, int32_t layer)
{
    GameObject::SetLayer(Component::GetGameObject(transform), layer);
    for (int32_t i = 0, count = Transform::GetChildCount(transform); i < count; ++i)
        SetLayerBelow(Transform::GetChild(transform, i), layer);
}

constexpr float kBarGap = -3.0f;

// A scroll area moving the content in the viewport, with the vertical bar shown only when needed
// and the view resized for it; null when none could be added.
ScrollArea* AddScrollArea(GameObject* go, GameObject* content, GameObject* viewport, GameObject* verticalBar)
{
    ScrollArea* area = VirelEngine::AddComponent<ScrollArea>(go);
    if (!Object::IsTrue(area))
        return nullptr;
    area->m_Content = RectOf(content);
    ScrollArea::SetViewport(area, RectOf(viewport));
    // The bar must be the root object of a built scrollbar, since that is where MakeScrollbar puts
    // the component.
    ScrollArea::SetVerticalBar(area, VirelEngine::GetComponent<Scrollbar>(verticalBar));
    ScrollArea::SetVerticalBarVisibility(area, kBarWhenNeededResizeView);
    ScrollArea::SetVerticalBarGap(area, kBarGap);
    return area;
}

// A viewport masking what lies below it by its sliced sprite, which it does not show.
void MaskViewport(GameObject* viewport, const F::Resources& resources)
{
    if (Mask* mask = VirelEngine::AddComponent<Mask>(viewport))
        Mask::SetShowGraphic(mask, false);
    AddImage(viewport, resources.m_ViewportMask, true, F::SelectableColor());
}

// A bottom-to-top scrollbar along the right edge of its parent, as tall as the parent.
void StandAtRightEdge(GameObject* bar)
{
    // The direction goes first because the call is also asked to adapt the rect layout; the
    // anchors, pivot and size set below must have the last word.
    if (auto* scrollbar = VirelEngine::GetComponent<Scrollbar>(bar))
        Scrollbar::ChangeDirection(scrollbar, kScrollUpward, true);
    SetAnchors(bar, Vector2(1, 0), Vector2(1, 1));
    SetPivot(bar, Vector2(1, 1));
    // The width is read back after the change of direction and kept. The height becomes 0 because
    // the anchors already span the parent from bottom to top.
    SetSize(bar, Vector2(RectTransformMembers::GetSizeDelta(RectOf(bar)).x, 0));
}
} // namespace

GameObject* F::Root(OzmirtString* name, Vector2 size)
{
    // The constructor takes an array of component types; the single entry makes the object start
    // out with a rect transform, on which the size below and all later layout depend.
    OzmirtArray* types = ozmirt_array_new(ozmirt::CorlibClass("System", "Type"), 1);
    *static_cast<OzmirtObject**>(ozmirt_array_addr(types, sizeof(void*), 0)) =
        ozmirt_class_get_type_object(RectTransform::s_Class);
    auto* go = reinterpret_cast<GameObject*>(ozmirt_object_new(GameObject::s_Class));
    GameObject::Construct(go, name, types);
    RectTransformMembers::SetSizeDelta(RectOf(go), size);
    return go;
}

// The 100 by 100 is a starting size that the builders here replace for each child they create.
// With a null or destroyed parent the new object is still returned, just unattached.
GameObject* F::Child(OzmirtString* name, GameObject* parent)
{
    GameObject* go = Root(name, Vector2(100, 100));
    Attach(go, parent);
    return go;
}

void F::Attach(GameObject* child, GameObject* parent)
{
    // The parent is tested first, so a missing parent ends the call quietly even when the child is
    // null as well. Require sees the child only once there is a parent to attach it to.
    if (!Object::IsTrue(parent) || !managed::Require(child))
        return;
    Transform* own = GameObject::GetTransform(child);
    Transform::SetParent(own, GameObject::GetTransform(parent), false);
    // The layer is copied once, at this moment. The walk covers the whole subtree because a child
    // may arrive already built, as a scrollbar does with its sliding area and handle.
    SetLayerBelow(own, GameObject::GetLayer(parent));
}

GameObject* F::MakePanel(Resources resources)
{
    GameObject* root = NamedRoot(kPanel, Thick());
    // The thick size given to the root does not last: with anchors 0 to 1 and position and size at
    // zero, the panel fills whatever parent it is put under.
    SetAnchors(root, Vector2(0, 0), Vector2(1, 1));
    SetPosition(root, Vector2(0, 0));
    SetSize(root, Vector2(0, 0));
    AddImage(root, resources.m_Background, true, PanelColor());
    return root;
}

GameObject* F::MakeButton(Resources resources)
{
    GameObject* root = NamedRoot(kButton, Thick());
    GameObject* label = NamedChild(kText, root);
    Image* image = AddImage(root, resources.m_Standard, true, SelectableColor());
    Button* button = VirelEngine::AddComponent<Button>(root);
    // The button shows its state on the root's own image, not on the label.
    if (Object::IsTrue(button))
        Selectable::SetStateGraphic(button, image);
    if (Text* text = AddText(label, NameOf(root)))
        SetStyle<int32_t>(text, "set_alignment", kAlignMiddleCentre);
    Stretch(label);
    return root;
}

// Nothing is read from the resources; the parameter gives this builder the same signature as the
// others, with which it is declared to managed code. The image and texture image builders do the
// same.
GameObject* F::MakeText(Resources)
{
    GameObject* root = NamedRoot(kText, Thick());
    AddText(root, ozmirt_string_new(kTextText));
    return root;
}

GameObject* F::MakeImage(Resources)
{
    GameObject* root = NamedRoot(kImage, Vector2(kImageSize, kImageSize));
    // Added directly and not through AddImage, so sprite, tint and draw mode stay at the
    // component's own defaults.
    VirelEngine::AddComponent<Image>(root);
    return root;
}

GameObject* F::MakeTextureImage(Resources)
{
    GameObject* root = NamedRoot(kTextureImage, Vector2(kImageSize, kImageSize));
    VirelEngine::AddComponent<TextureImage>(root);
    return root;
}

GameObject* F::MakeSlider(Resources resources)
{
    GameObject* root = NamedRoot(kSlider, Thin());
    GameObject* background = NamedChild(kBackground, root);
    GameObject* fillArea = NamedChild(kFillArea, root);
    GameObject* fill = NamedChild(kFill, fillArea);
    GameObject* handleArea = NamedChild(kHandleArea, root);
    GameObject* handle = NamedChild(kHandle, handleArea);

    AddImage(background, resources.m_Background, true, SelectableColor());
    // The track and the fill area take the middle half of the height: from 5 to 15 in a root 20
    // high.
    SetAnchors(background, Vector2(0, 0.25f), Vector2(1, 0.75f));
    SetSize(background, Vector2(0, 0));
    SetAnchors(fillArea, Vector2(0, 0.25f), Vector2(1, 0.75f));
    // In a root 160 wide the fill area and the handle area are both 140 wide, and the fill area
    // sits 5 further left. The fill adds 10 to its anchored width. With centred pivots and a value
    // fraction f, the fill ends at 10 + 140 * f, which is also the centre of the handle, so its
    // end stays hidden under the knob.
    SetPosition(fillArea, Vector2(-5, 0));
    SetSize(fillArea, Vector2(-20, 0));
    AddImage(fill, resources.m_Standard, true, SelectableColor());
    SetSize(fill, Vector2(10, 0));
    SetSize(handleArea, Vector2(-20, 0));
    SetAnchors(handleArea, Vector2(0, 0), Vector2(1, 1));
    Image* knob = AddImage(handle, resources.m_Knob, false, SelectableColor());
    // Neither the handle nor the fill gets anchors here, because the slider drives them from its
    // value once the rects are assigned below.
    SetSize(handle, Vector2(20, 0));

    Slider* slider = VirelEngine::AddComponent<Slider>(root);
    if (Object::IsTrue(slider))
    {
        Slider::SetFillRect(slider, RectOf(fill));
        Slider::SetHandleRect(slider, RectOf(handle));
        Selectable::SetStateGraphic(slider, knob);
        Slider::SetDirection(slider, kSliderRightward);
    }
    return root;
}

// The scroll area and the dropdown also build their bars with this, and the 20 of the thin height
// becomes the thickness of those bars.
GameObject* F::MakeScrollbar(Resources resources)
{
    GameObject* root = NamedRoot(kScrollbar, Thin());
    GameObject* area = NamedChild(kSlidingArea, root);
    GameObject* handle = NamedChild(kHandle, area);
    AddImage(root, resources.m_Background, true, SelectableColor());
    Image* handleImage = AddImage(handle, resources.m_Standard, true, SelectableColor());
    // The area shrinks by exactly what the handle adds. In the 160 by 20 root the area is 140 by
    // 0, and a handle anchored across all of it measures 160 by 20, the full track; at its
    // shortest it is still 20 long.
    SetSize(area, Vector2(-20, -20));
    SetAnchors(area, Vector2(0, 0), Vector2(1, 1));
    SetSize(handle, Vector2(20, 20));
    Scrollbar* bar = VirelEngine::AddComponent<Scrollbar>(root);
    if (Object::IsTrue(bar))
    {
        Scrollbar::SetHandleRect(bar, RectOf(handle));
        Selectable::SetStateGraphic(bar, handleImage);
    }
    return root;
}

GameObject* F::MakeToggle(Resources resources)
{
    GameObject* root = NamedRoot(kToggle, Thin());
    GameObject* background = NamedChild(kBackground, root);
    GameObject* checkmark = NamedChild(kCheckmark, background);
    GameObject* label = NamedChild(kLabel, root);
    Toggle* toggle = VirelEngine::AddComponent<Toggle>(root);
    if (Object::IsTrue(toggle))
        Toggle::SetIsOn(toggle, true);
    Image* box = AddImage(background, resources.m_Standard, true, SelectableColor());
    Image* mark = AddImage(checkmark, resources.m_Checkmark, false, SelectableColor());
    AddText(label, NameOf(root));
    // The box is pinned to the upper left corner and stays 20 by 20 however large the root
    // becomes.
    SetAnchors(background, Vector2(0, 1), Vector2(0, 1));
    SetPosition(background, Vector2(10, -10));
    SetSize(background, Vector2(20, 20));
    SetAnchors(checkmark, Vector2(0.5f, 0.5f), Vector2(0.5f, 0.5f));
    SetPosition(checkmark, Vector2(0, 0));
    SetSize(checkmark, Vector2(20, 20));
    SetAnchors(label, Vector2(0, 0), Vector2(1, 1));
    // The label starts at 23, which leaves 3 units after the 20 wide box. In the 160 by 20 root it
    // runs from 23 to 155 across and from 1 to 18 upwards.
    SetOffsets(label, Vector2(23, 1), Vector2(-5, -2));
    if (Object::IsTrue(toggle))
    {
        // The mark is the graphic that belongs to the on state, while the box behind it shows the
        // selectable's state colours; swapping the two would tint the wrong image.
        toggle->m_MarkGraphic = mark;
        Selectable::SetStateGraphic(toggle, box);
    }
    return root;
}

GameObject* F::MakeTextEntryField(Resources resources)
{
    GameObject* root = NamedRoot(kEntryField, Thick());
    GameObject* placeholder = NamedChild(kPlaceholder, root);
    GameObject* textObject = NamedChild(kText, root);
    Image* background = AddImage(root, resources.m_EntryBackground, true, SelectableColor());
    TextEntryField* field = VirelEngine::AddComponent<TextEntryField>(root);
    Text* text = AddText(textObject, ozmirt_string_new(""));
    // Set for the entered text alone; the placeholder keeps the default of the text component.
    if (Object::IsTrue(text))
        SetStyle<bool>(text, "set_richText", false);
    Text* hint = AddText(placeholder, ozmirt_string_new(kPlaceholderText));
    if (Object::IsTrue(hint))
    {
        SetStyle<int32_t>(hint, "set_fontStyle", kFontStyleItalic);
        // The placeholder takes the colour of the entered text at half its alpha, 0.5 for the
        // default colour. If that text could not be added, the constant text colour stands in.
        Color color = Object::IsTrue(text) ? CanvasVisual::GetTintColor(text) : TextColor();
        color.a *= 0.5f;
        CanvasVisual::SetTintColor(hint, color);
    }
    // Both texts get the same insets, so the placeholder appears just where the entry will; in the
    // 160 by 30 root that is an area of 140 by 17.
    for (GameObject* go : {textObject, placeholder})
    {
        Stretch(go);
        SetOffsets(go, Vector2(10, 6), Vector2(-10, -7));
    }
    // Wired last, when the background, the text and the placeholder have all been made.
    if (Object::IsTrue(field))
    {
        Selectable::SetStateGraphic(field, background);
        TextEntryField::SetTextComponent(field, text);
        field->m_Placeholder = hint;
    }
    return root;
}

GameObject* F::MakeScrollArea(Resources resources)
{
    GameObject* root = NamedRoot(kScrollArea, Vector2(kScrollAreaSize, kScrollAreaSize));
    GameObject* viewport = NamedChild(kViewport, root);
    GameObject* content = NamedChild(kContent, viewport);

    // MakeScrollbar returns a loose root named like any other scrollbar, so each bar is renamed
    // and attached here before it is laid out against its new parent.
    GameObject* horizontal = MakeScrollbar(resources);
    Object::SetName(horizontal, ozmirt_string_new(kHorizontalScrollbar));
    Attach(horizontal, root);
    SetAnchors(horizontal, Vector2(0, 0), Vector2(1, 0));
    SetPivot(horizontal, Vector2(0, 0));
    // The width comes from the anchors along the bottom edge, and the bar's own height of 20 is
    // kept as its thickness.
    SetSize(horizontal, Vector2(0, RectTransformMembers::GetSizeDelta(RectOf(horizontal)).y));
    GameObject* vertical = MakeScrollbar(resources);
    Object::SetName(vertical, ozmirt_string_new(kVerticalScrollbar));
    Attach(vertical, root);
    StandAtRightEdge(vertical);

    SetAnchors(viewport, Vector2(0, 0), Vector2(1, 1));
    SetSize(viewport, Vector2(0, 0));
    SetPivot(viewport, Vector2(0, 1));
    SetAnchors(content, Vector2(0, 1), Vector2(1, 1));
    // The content hangs from the top edge of the viewport, as wide as the viewport and 300 high.
    // In a view 200 high that leaves 100 to scroll vertically and nothing horizontally.
    SetSize(content, Vector2(0, 300));
    SetPivot(content, Vector2(0, 1));

    if (ScrollArea* area = AddScrollArea(root, content, viewport, vertical))
    {
        // The horizontal bar is set up here and not in AddScrollArea because the dropdown, which
        // shares that helper, has a vertical bar only.
        ScrollArea::SetHorizontalBar(area, VirelEngine::GetComponent<Scrollbar>(horizontal));
        ScrollArea::SetHorizontalBarVisibility(area, kBarWhenNeededResizeView);
        ScrollArea::SetHorizontalBarGap(area, kBarGap);
    }
    AddImage(root, resources.m_Background, true, PanelColor());
    MaskViewport(viewport, resources);
    return root;
}

GameObject* F::MakeDropdown(Resources resources)
{
    GameObject* root = NamedRoot(kDropdown, Thick());
    GameObject* label = NamedChild(kLabel, root);
    GameObject* arrow = NamedChild(kArrow, root);
    GameObject* listTemplate = NamedChild(kTemplate, root);
    // From here the objects nest: template, viewport, content, item, and in the item its
    // background, checkmark and label. Each parent must exist before its child is created.
    GameObject* viewport = NamedChild(kViewport, listTemplate);
    GameObject* content = NamedChild(kContent, viewport);
    GameObject* item = NamedChild(kItem, content);
    GameObject* itemBackground = NamedChild(kItemBackground, item);
    GameObject* itemCheckmark = NamedChild(kItemCheckmark, item);
    GameObject* itemLabel = NamedChild(kItemLabel, item);

    GameObject* bar = MakeScrollbar(resources);
    Object::SetName(bar, ozmirt_string_new(kScrollbar));
    Attach(bar, listTemplate);
    StandAtRightEdge(bar);

    Text* itemText = AddText(itemLabel, nullptr);
    if (Object::IsTrue(itemText))
        SetStyle<int32_t>(itemText, "set_alignment", kAlignMiddleLeft);
    // About 0.96 in each channel, a shade off the pure white of the list around it; the row
    // background has no sprite, so this tint is all that sets it apart.
    const float itemGrey = 245.0f / 255.0f;
    Image* itemImage = AddImage(itemBackground, nullptr, false, Color(itemGrey, itemGrey, itemGrey, 1.0f));
    Image* itemMark = AddImage(itemCheckmark, resources.m_Checkmark, false, SelectableColor());
    Toggle* itemToggle = VirelEngine::AddComponent<Toggle>(item);
    if (Object::IsTrue(itemToggle))
    {
        Selectable::SetStateGraphic(itemToggle, itemImage);
        itemToggle->m_MarkGraphic = itemMark;
        Toggle::SetIsOn(itemToggle, true);
    }

    AddImage(listTemplate, resources.m_Standard, true, SelectableColor());
    if (ScrollArea* area = AddScrollArea(listTemplate, content, viewport, bar))
    {
        // The rows are as wide as the viewport, so the list needs to scroll vertically only.
        area->m_ScrollsHorizontally = false;
        area->m_Limit = kScrollClamp;
    }
    MaskViewport(viewport, resources);

    Text* caption = AddText(label, nullptr);
    if (Object::IsTrue(caption))
        SetStyle<int32_t>(caption, "set_alignment", kAlignMiddleLeft);
    AddImage(arrow, resources.m_DropdownArrow, false, SelectableColor());

    Image* face = AddImage(root, resources.m_Standard, true, SelectableColor());
    Dropdown* dropdown = VirelEngine::AddComponent<Dropdown>(root);
    if (Object::IsTrue(dropdown))
    {
        Selectable::SetStateGraphic(dropdown, face);
        Dropdown::SetListTemplate(dropdown, RectOf(listTemplate));
        Dropdown::SetCaptionLabel(dropdown, caption);
        Dropdown::SetRowLabel(dropdown, itemText);
        if (Object::IsTrue(itemText))
            Text::SetText(itemText, ozmirt_string_new(kOptionTexts[0]));
        // The entries go straight into the dropdown's list and not through one of its methods, so
        // the caption has to be refreshed by hand once all of them are in.
        if (VirelEngine::Events::ManagedList* entries = Dropdown::GetOptions(dropdown))
            for (const char* option : kOptionTexts)
                VirelEngine::Events::ManagedListAppend(
                    entries, &DropdownOption::New(ozmirt_string_new(option), nullptr)->header);
        Dropdown::RefreshCaption(dropdown);
    }

    Stretch(label);
    // The right inset of 25 makes room for the arrow. In a root 160 wide the label ends at 135,
    // and the arrow, 20 wide and centred 15 from the right edge, covers 135 to 155.
    SetOffsets(label, Vector2(10, 6), Vector2(-25, -7));
    SetAnchors(arrow, Vector2(1, 0.5f), Vector2(1, 0.5f));
    SetSize(arrow, Vector2(20, 20));
    SetPosition(arrow, Vector2(-15, 0));
    SetAnchors(listTemplate, Vector2(0, 0), Vector2(1, 0));
    // With its pivot on its top edge and its anchors on the root's bottom edge, the list hangs
    // below the control, 150 high; the offset of 2 lets it overlap the control slightly.
    SetPivot(listTemplate, Vector2(0.5f, 1));
    SetPosition(listTemplate, Vector2(0, 2));
    SetSize(listTemplate, Vector2(0, 150));
    SetAnchors(viewport, Vector2(0, 0), Vector2(1, 1));
    // The pivot at the upper left keeps the left edge in place, so the 18 comes off on the right,
    // where the bar stands.
    SetSize(viewport, Vector2(-18, 0));
    SetPivot(viewport, Vector2(0, 1));
    SetAnchors(content, Vector2(0, 1), Vector2(1, 1));
    SetPivot(content, Vector2(0.5f, 1));
    SetPosition(content, Vector2(0, 0));
    // One row of 20 with 8 units to spare in height.
    SetSize(content, Vector2(0, 28));
    SetAnchors(item, Vector2(0, 0.5f), Vector2(1, 0.5f));
    SetSize(item, Vector2(0, 20));
    Stretch(itemBackground);
    SetAnchors(itemCheckmark, Vector2(0, 0.5f), Vector2(0, 0.5f));
    SetSize(itemCheckmark, Vector2(20, 20));
    SetPosition(itemCheckmark, Vector2(10, 0));
    Stretch(itemLabel);
    // The row's text begins at 20, just past the checkmark, which is 20 wide and centred at 10.
    SetOffsets(itemLabel, Vector2(20, 1), Vector2(-10, -2));

    // Done last, once the whole template has been built, wired and laid out while active.
    GameObject::SetActive(listTemplate, false);
    return root;
}

void DeclareStandardControlFactory(OzmirtImage* image)
{
    using namespace ozmirt;
    using R = F::Resources;
    // Returns without declaring anything if one of these classes is not there yet, and the
    // factory's class pointer then stays null. This call therefore has to come after theirs.
    if (Dropdown::s_Class == nullptr || ScrollArea::s_Class == nullptr || VirelEngine::Sprite::s_Class == nullptr)
        return;
    // Abstract and sealed together are how the runtime marks a static class: it can be neither
    // instantiated nor derived from.
    OzmirtClass* k = F::s_Class =
        DeclareClass(image, kNamespace, "StandardControlFactory", CorlibClass("System", "Object"),
                     kOzmirtObjectHeaderSize, kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    // Nested in the factory class and sized from the C++ struct, because the record is passed by
    // value and both sides must agree on its layout.
    OzmirtClass* resources = R::s_Class = DeclareValueType(image, kNamespace, "Resources", int32_t(sizeof(R)), k);
    if (resources == nullptr)
        return;
    OzmirtType* spriteType = TypeOf(VirelEngine::Sprite::s_Class);
    // Pairs the field names that managed code sees with offsets taken from the C++ struct, so
    // reordering its members stays in step while a new member needs a line here.
    const struct
    {
        const char* name;
        size_t offset;
    } fields[] = {
        {"standard", offsetof(R, m_Standard)},
        {"background", offsetof(R, m_Background)},
        {"entryBackground", offsetof(R, m_EntryBackground)},
        {"knob", offsetof(R, m_Knob)},
        {"checkmark", offsetof(R, m_Checkmark)},
        {"dropdownArrow", offsetof(R, m_DropdownArrow)},
        {"viewportMask", offsetof(R, m_ViewportMask)},
    };
    // Field offsets count from the start of a boxed object, so the header size is added even for a
    // value type. With 8-byte pointers, "background" lies at the header size plus 8.
    for (const auto& field : fields)
        AddField(resources, field.name, spriteType, kOzmirtObjectHeaderSize + int32_t(field.offset));

    OzmirtType* gameObjectType = TypeOf(GameObject::s_Class);
    OzmirtType* resourcesType = TypeOf(resources);
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    // The managed signatures are written out by hand next to the function addresses, so a changed
    // parameter or return type has to be changed here as well.
    AddStaticMethodTyped<&F::Root>(k, "Root", gameObjectType, {stringType, TypeOf(VirelEngine::Vector2::s_Class)});
    AddStaticMethodTyped<&F::Child>(k, "Child", gameObjectType, {stringType, gameObjectType});
    AddStaticMethodTyped<&F::Attach>(k, "Attach", TypeOf(CorlibClass("System", "Void")),
                                     {gameObjectType, gameObjectType});
    AddStaticMethodTyped<&F::MakePanel>(k, "MakePanel", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeButton>(k, "MakeButton", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeText>(k, "MakeText", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeImage>(k, "MakeImage", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeTextureImage>(k, "MakeTextureImage", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeSlider>(k, "MakeSlider", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeScrollbar>(k, "MakeScrollbar", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeToggle>(k, "MakeToggle", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeTextEntryField>(k, "MakeTextEntryField", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeScrollArea>(k, "MakeScrollArea", gameObjectType, {resourcesType});
    AddStaticMethodTyped<&F::MakeDropdown>(k, "MakeDropdown", gameObjectType, {resourcesType});
}
} // namespace VirelEngineUI
