// Dropdowns on a native overlay canvas (640 x 480, its middle at the canvas's origin) with a UI
// event hub, in play mode and with the game paused (the list fades and closes on unscaled and
// real time): the options, the selected index and its event, the caption; opening the list from
// a template made as the standard control factory makes one (its rows, sizes and places, the
// one-option shrink, the flips that keep it on the canvas, the blocker, explicit navigation),
// choosing and cancelling, closing through the fade, and the template faults.
#include "Managed/VirelEngine.UI/Controls/Button.h"
#include "Managed/VirelEngine.UI/Controls/Dropdown.h"
#include "Managed/VirelEngine.UI/Controls/Toggle.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/EventRecords.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/Tests/Canvas/CanvasGraphicTestSupport.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Managed/VirelEngine/RectTransform.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/Transform/CloneObject.h"

#include <functional>
#include <string>
#include <vector>

namespace
{
using namespace canvastest;
using VE::Events::ManagedList;
using VirelEngineUI::Dropdown;
using VirelEngineUI::DropdownOption;
using VirelEngineUI::DropdownRow;
using VirelEngineUI::Image;
using VirelEngineUI::Text;
using VirelEngineUI::Toggle;
using VirelEngineUI::UIEventHub;

// Holds the indices the listener received, oldest first. It sits at file scope because the
// listener is a static method with no target object to store them in, and SetUp empties it so that
// no test sees another's events.
std::vector<int32_t> s_Reported;
void ReportedIndex(int32_t index)
{
    s_Reported.push_back(index);
}

::GameObject& Native(void* managed)
{
    ::Object* object = static_cast<::Object*>(static_cast<VE::Object*>(managed)->m_NativeObject);
    // The managed object may stand for a game object or for a component, and the two need
    // different casts, so the game object is tried first. Either way the result is a game object:
    // a row gives the object it sits on, an open list gives itself. The argument must be non-null
    // and have a live native object, since nothing here checks for that.
    if (auto* go = dynamic_cast<::GameObject*>(object))
        return *go;
    return static_cast<Virel::Component*>(object)->GetGameObject();
}

::MonoBehaviour& NativeBehaviourOf(void* managed)
{
    // The cast is unchecked, so this takes only wrappers of script components. It serves to
    // destroy a toggle by itself while its game object stays.
    return *static_cast<::MonoBehaviour*>(static_cast<::Object*>(static_cast<VE::Object*>(managed)->m_NativeObject));
}

UI::RectTransform& RectOf(void* managed)
{
    // Accepts a game object or a component on one. The object must have a RectTransform, because
    // the query result is dereferenced unchecked.
    return *Native(managed).QueryComponent<UI::RectTransform>();
}

// The parts of a dropdown made as the factory makes them.
struct DropdownParts
{
    // The scripts are kept as managed objects and the bare objects as native pointers, so a test
    // converts with Native or RectOf before it compares the two kinds. None of the pointers owns
    // what it points to.
    Dropdown* dropdown = nullptr;
    Text* caption = nullptr;
    Image* captionIcon = nullptr;
    ::GameObject* listTemplate = nullptr;
    ::GameObject* content = nullptr;
    ::GameObject* item = nullptr;
    Toggle* itemToggle = nullptr;
    Text* itemLabel = nullptr;
    Image* itemIcon = nullptr;
};

// Fixture that builds a whole dropdown per call and drives it through the control's own static
// methods. A test usually goes through MakeDropdown, Open, Rows and LetTheListClose in that order.
// Value events arrive in s_Reported, and the selection is read from the current event hub.
class DropdownTest : public PausedCanvasTest
{
protected:
    void SetUp() override
    {
        PausedCanvasTest::SetUp();
        // The play mode flag outlives the test, so its value is kept here and put back in
        // TearDown.
        m_SavedPlayMode = IsPlayModeActive();
        // Play mode must be on before any dropdown is made: outside it, assigning the index
        // already held is reported as well, which would upset the tests that expect no event.
        SetPlayModeActive(true);
        // The hub holds the current selection, which the tests compare with rows and with the
        // dropdown. It also serves as the source for the event records made by hand.
        m_Hub = AddScript<UIEventHub>(MakeObject("Hub", {"Transform"}, nullptr), UIEventHub::s_Class);
        ASSERT_NE(nullptr, m_Hub);
        ASSERT_NE(nullptr, Dropdown::s_Class);
        // Script assets for the classes the list copies, as a scene has them: a copy of a
        // behaviour takes its script from the source.
        for (OzmirtClass* klass :
             {Text::s_Class, Image::s_Class, Toggle::s_Class, Dropdown::s_Class, DropdownRow::s_Class,
              VirelEngineUI::GraphicHitTester::s_Class, VirelEngineUI::Button::s_Class})
            ASSERT_NE(nullptr, Track(MonoScript::CreateForClass(klass)));
        s_Reported.clear();
        // The listener's class is declared once per process. The method pointer is static, so
        // later tests find it set and skip the declaration.
        if (s_Listener == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("DropdownTests.dll");
            OzmirtClass* k = ozmirt::DeclareClass(image, "UITests", "DropdownListener",
                                                  ozmirt::CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
            // Wraps ReportedIndex as a static managed method, which lets a dropdown's event call
            // straight into this file.
            s_Listener = ozmirt::AddStaticMethod<&ReportedIndex>(k, "Reported");
        }
    }
    void TearDown() override
    {
        // The base fixture is torn down while play mode is still on, so its objects go in the same
        // mode they lived in. Only then does the saved flag return.
        PausedCanvasTest::TearDown();
        SetPlayModeActive(m_SavedPlayMode);
    }
    static void Run(const std::function<void()>& body)
    {
        // A managed exception comes back as an object instead of unwinding through the test, and
        // it is turned into a test failure here. The message is built only when the check fails,
        // so a null exception is never asked for its name.
        OzmirtObject* exception = virelenginetest::RunAsManaged(body);
        EXPECT_EQ(nullptr, exception) << ClassNameOf(exception) << ": " << MessageOf(exception);
    }
    ::GameObject& Rect(const char* name, ::GameObject& parent, Vector2f anchorMin, Vector2f anchorMax, Vector2f size,
                       Vector2f pivot = Vector2f(0.5f, 0.5f), Vector2f position = Vector2f(0, 0),
                       std::initializer_list<const char*> components = {"RectTransform"})
    {
        ::GameObject& go = MakeObject(name, components, &parent);
        // Any component list passed in must include "RectTransform", because the pointer is used
        // at once without a check.
        UI::RectTransform* rect = go.QueryComponent<UI::RectTransform>();
        rect->SetAnchorMin(anchorMin);
        rect->SetAnchorMax(anchorMax);
        rect->SetSizeDelta(size);
        rect->SetPivot(pivot);
        rect->SetAnchoredPosition(position);
        return go;
    }
    // A 160 x 30 dropdown whose middle is at (x, y) of the canvas, its template 150 high below it
    // (a viewport, a content 28 high, an item 20 high with a label and an icon), and the options.
    DropdownParts MakeDropdown(std::initializer_list<const char*> labels, float y = 0, float templateWidth = 0,
                               float templateX = 0)
    {
        // The tree is root, then Label, Icon and Template; below Template come Viewport, Content,
        // Item and the item's label and icon. The template is anchored to the root's bottom edge
        // and stretches with it, so its width is 160 + templateWidth: 160 by default, 860 for 700.
        // Its pivot is at the top and its offset is 2, so its top edge lies 2 above the dropdown's
        // bottom edge. The 20-high item centred in the 28-high content leaves insets of 4 above
        // and below.
        DropdownParts parts;
        ::GameObject& root = Rect("Dropdown", m_Canvas->GetGameObject(), Vector2f(0.5f, 0.5f), Vector2f(0.5f, 0.5f),
                                  Vector2f(160, 30), Vector2f(0.5f, 0.5f), Vector2f(0, y));
        ::GameObject& label = Rect("Label", root, Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0), Vector2f(0.5f, 0.5f),
                                   Vector2f(0, 0), {"RectTransform", "CanvasRenderer"});
        ::GameObject& icon = Rect("Icon", root, Vector2f(1, 0.5f), Vector2f(1, 0.5f), Vector2f(20, 20),
                                  Vector2f(0.5f, 0.5f), Vector2f(-15, 0), {"RectTransform", "CanvasRenderer"});
        ::GameObject& templ = Rect("Template", root, Vector2f(0, 0), Vector2f(1, 0), Vector2f(templateWidth, 150),
                                   Vector2f(0.5f, 1), Vector2f(templateX, 2));
        ::GameObject& viewport =
            Rect("Viewport", templ, Vector2f(0, 0), Vector2f(1, 1), Vector2f(-18, 0), Vector2f(0, 1));
        ::GameObject& content =
            Rect("Content", viewport, Vector2f(0, 1), Vector2f(1, 1), Vector2f(0, 28), Vector2f(0.5f, 1));
        ::GameObject& item = Rect("Item", content, Vector2f(0, 0.5f), Vector2f(1, 0.5f), Vector2f(0, 20));
        ::GameObject& itemLabel = Rect("Item Label", item, Vector2f(0, 0), Vector2f(1, 1), Vector2f(0, 0),
                                       Vector2f(0.5f, 0.5f), Vector2f(0, 0), {"RectTransform", "CanvasRenderer"});
        ::GameObject& itemIcon = Rect("Item Icon", item, Vector2f(0, 0.5f), Vector2f(0, 0.5f), Vector2f(20, 20),
                                      Vector2f(0.5f, 0.5f), Vector2f(10, 0), {"RectTransform", "CanvasRenderer"});
        parts.caption = AddScript<Text>(label, Text::s_Class);
        parts.captionIcon = AddScript<Image>(icon, Image::s_Class);
        parts.itemToggle = AddScript<Toggle>(item, Toggle::s_Class);
        parts.itemLabel = AddScript<Text>(itemLabel, Text::s_Class);
        parts.itemIcon = AddScript<Image>(itemIcon, Image::s_Class);
        // The dropdown script is added after the scripts it will refer to, so every reference set
        // below already has an object behind it.
        parts.dropdown = AddScript<Dropdown>(root, Dropdown::s_Class);
        parts.listTemplate = &templ;
        parts.content = &content;
        parts.item = &item;
        // The setters and list calls may raise managed exceptions, so they all run inside Run,
        // where one would show up as a test failure.
        Run(
            [&]
            {
                Dropdown* d = parts.dropdown;
                Dropdown::SetListTemplate(d, ManagedRect(templ));
                Dropdown::SetCaptionLabel(d, parts.caption);
                Dropdown::SetCaptionIcon(d, parts.captionIcon);
                Dropdown::SetRowLabel(d, parts.itemLabel);
                Dropdown::SetRowIcon(d, parts.itemIcon);
                Dropdown::AppendLabels(d, Labels(labels));
                // The listener is attached after the options are in, so nothing raised while the
                // dropdown is being filled can reach s_Reported.
                Listen(d);
            });
        // The template is switched off only once its scripts are added and referenced. From then
        // on it is just a source for copies: the tests expect it to stay inactive while the copied
        // list is active.
        templ.SetActive(false);
        return parts;
    }
    static VE::RectTransform* ManagedRect(::GameObject& go)
    {
        // The dropdown stores managed references, so the native rect's wrapper is fetched here, or
        // made if there is none yet.
        return reinterpret_cast<VE::RectTransform*>(
            ManagedRuntime::GetOrCreateManagedObject(go.QueryComponent<UI::RectTransform>()));
    }
    static ManagedList* Labels(std::initializer_list<const char*> labels)
    {
        // The list has to be of the managed String class, since that is what AppendLabels
        // receives. An empty initializer gives an empty list, which makes a dropdown without
        // options.
        ManagedList* list =
            VE::Events::NewManagedList(VE::Events::ManagedListClassOf(ozmirt::CorlibClass("System", "String")));
        for (const char* label : labels)
            VE::Events::ManagedListAppend(list, &ozmirt_string_new(label)->header);
        return list;
    }
    static void Listen(Dropdown* dropdown)
    {
        // The argument type given here has to match the int32_t that ReportedIndex takes.
        // s_Listener must already be set, so this works only after SetUp.
        ASSERT_TRUE(AddStaticListener(dropdown->m_ValueChanged, ozmirt::CorlibClass("System", "Int32"), s_Listener));
    }
    VE::Sprite* MakeSprite()
    {
        // The sprite gets a rect and a scale but no texture. That is enough, because the tests
        // compare sprites by identity and never draw them.
        Sprite* sprite = Track(Object::Produce<Sprite>());
        sprite->SetRect(Rectf(0, 0, 4, 4));
        sprite->SetPixelsToUnits(100.0f);
        return reinterpret_cast<VE::Sprite*>(ManagedRuntime::GetOrCreateManagedObject(sprite));
    }
    // Reads the text stored in the caption script, not anything that was drawn.
    static std::string CaptionOf(const DropdownParts& parts) { return VE::ScriptText::Utf8(parts.caption->m_Text); }
    static std::vector<DropdownRow*> Rows(Dropdown* dropdown)
    {
        // Returns a snapshot of the row pointers. Closing the list empties m_Rows and opening
        // makes new rows, so the snapshot must be taken again after each opening.
        std::vector<DropdownRow*> rows;
        for (int32_t i = 0; i < dropdown->m_Rows->size; ++i)
            rows.push_back(reinterpret_cast<DropdownRow*>(VE::Events::ManagedListAt(dropdown->m_Rows, i)));
        return rows;
    }
    void Open(Dropdown* dropdown)
    {
        // Returning without an exception does not mean that a list opened: a faulty template only
        // logs. Callers check m_OpenList afterwards.
        Run([&] { Dropdown::OpenList(dropdown); });
    }
    // Frames past the closing fade and the destroy delay, then the deferred destroys.
    void LetTheListClose()
    {
        for (int i = 0; i < 4; ++i)
            Tick();
        // The ticks run the fade, and this pass carries out the destroys that were put off. Tests
        // where no fade takes place call this pass alone.
        m_Calls->Update(kDynamicDelayedCallsPass);
    }

    UIEventHub* m_Hub = nullptr;
    bool m_SavedPlayMode = false;
    // Shared by all tests of the fixture and filled by the first SetUp.
    static inline OzmirtMethod* s_Listener = nullptr;
};

TEST_F(DropdownTest, TheIndexIsClampedAndReportedOnlyWhenItChanges)
{
    DropdownParts parts = MakeDropdown({"Red", "Green", "Blue"});
    Dropdown* d = parts.dropdown;
    EXPECT_EQ("Red", CaptionOf(parts));
    // A new dropdown starts at index 0, so this assigns the value it already has.
    Run([&] { Dropdown::SetSelectedIndex(d, 0); });
    EXPECT_TRUE(s_Reported.empty()) << "the index it has already";
    // With three options the highest index is 2, so 7 is stored as 2. The event carries the
    // clamped value, not the one asked for.
    Run([&] { Dropdown::SetSelectedIndex(d, 7); });
    EXPECT_EQ(2, d->m_SelectedIndex);
    EXPECT_EQ(std::vector<int32_t>{2}, s_Reported);
    EXPECT_EQ("Blue", CaptionOf(parts));

    s_Reported.clear();
    Run([&] { Dropdown::RemoveAllOptions(d); });
    EXPECT_EQ("", CaptionOf(parts)) << "no options: an empty caption";
    EXPECT_EQ(2, d->m_SelectedIndex) << "removing the options leaves the index";
    Run([&] { Dropdown::SetSelectedIndex(d, 1); });
    EXPECT_EQ(2, d->m_SelectedIndex) << "nothing is chosen from no options";
    EXPECT_TRUE(s_Reported.empty());
    // The stored index is still 2 but only places 0 and 1 exist, so the caption takes place 1,
    // "Two". Only the display is clamped: the field keeps 2 and no event is raised.
    Run([&] { Dropdown::AppendLabels(d, Labels({"One", "Two"})); });
    EXPECT_EQ("Two", CaptionOf(parts)) << "the old index shown clamped";
    EXPECT_EQ(2, d->m_SelectedIndex);

    // Out of play mode every assignment is stored clamped and reported.
    SetPlayModeActive(false);
    // The index goes from 2 to 1 and then from 1 to 1. In play mode the second call would be
    // silent; here both are reported, which gives {1, 1}.
    Run([&] { Dropdown::SetSelectedIndex(d, 1); });
    Run([&] { Dropdown::SetSelectedIndex(d, 1); });
    EXPECT_EQ((std::vector<int32_t>{1, 1}), s_Reported);
}

TEST_F(DropdownTest, TheCaptionShowsTheOptionsLabelAndIcon)
{
    DropdownParts parts = MakeDropdown({});
    Dropdown* d = parts.dropdown;
    VE::Sprite* sprite = MakeSprite();
    EXPECT_FALSE(VE::Behaviour::GetEnabled(parts.captionIcon)) << "no options: the icon hidden";
    ManagedList* icons = VE::Events::NewManagedList(VE::Events::ManagedListClassOf(VE::Sprite::s_Class));
    VE::Events::ManagedListAppend(icons, &sprite->header);
    // The index is 0 already, so no selection call follows: appending the first option must
    // refresh the caption by itself.
    Run([&] { Dropdown::AppendIcons(d, icons); });
    ASSERT_EQ(1, Dropdown::GetOptions(d)->size);
    auto* iconOnly = reinterpret_cast<DropdownOption*>(VE::Events::ManagedListAt(Dropdown::GetOptions(d), 0));
    EXPECT_EQ(nullptr, iconOnly->m_Label) << "a sprite makes an option without a label";
    EXPECT_EQ("", CaptionOf(parts));
    EXPECT_EQ(sprite, parts.captionIcon->m_Sprite);
    EXPECT_TRUE(VE::Behaviour::GetEnabled(parts.captionIcon));

    Run(
        [&]
        {
            // The new option lands at place 1, after the icon-only one, and is then chosen to move
            // the caption from an icon to a label.
            Dropdown::AppendLabels(d, Labels({"Plain"}));
            Dropdown::SetSelectedIndex(d, 1);
        });
    auto* labelOnly = reinterpret_cast<DropdownOption*>(VE::Events::ManagedListAt(Dropdown::GetOptions(d), 1));
    EXPECT_EQ(nullptr, labelOnly->m_Icon) << "a string makes an option without an icon";
    EXPECT_EQ("Plain", CaptionOf(parts));
    EXPECT_EQ(nullptr, parts.captionIcon->m_Sprite);
    EXPECT_FALSE(VE::Behaviour::GetEnabled(parts.captionIcon)) << "an option without icon hides the image";

    // A stored list with no option at a place shows it, and lists it, as the empty option.
    VE::Events::ManagedListAppend(Dropdown::GetOptions(d), nullptr);
    // The null entry was put straight into the live list, past the Append methods, so the caption
    // is refreshed only by this assignment.
    Run([&] { Dropdown::SetSelectedIndex(d, 2); });
    EXPECT_EQ(2, d->m_SelectedIndex);
    EXPECT_EQ("", CaptionOf(parts));
    Open(d);
    ASSERT_EQ(3u, Rows(d).size());
    // Without a label the row's name stops after the number, whereas a labelled row is named like
    // "Option 0: Red".
    EXPECT_EQ(std::string("Option 2"), Native(Rows(d)[2]).GetName());
    Run([&] { Dropdown::CloseList(d); });
    LetTheListClose();

    d->m_OptionList = nullptr;
    // RunAsManaged is called directly because an exception is the expected result here; Run would
    // count it as a failure.
    OzmirtObject* raised = virelenginetest::RunAsManaged([&] { Dropdown::SetSelectedIndex(d, 0); });
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(raised)) << "an option list replaced by none";
}

TEST_F(DropdownTest, OpeningCopiesTheTemplateWithOneRowPerOption)
{
    DropdownParts parts = MakeDropdown({"Red", "Green", "Blue"});
    Dropdown* d = parts.dropdown;
    // The middle option is chosen so that a selected row other than the first can be told apart
    // from a default.
    Run([&] { Dropdown::SetSelectedIndex(d, 1); });
    Open(d);
    ASSERT_TRUE(VE::Object::IsTrue(d->m_OpenList));
    EXPECT_TRUE(d->m_TemplateValid);
    EXPECT_FALSE(parts.listTemplate->IsActive()) << "the template is left inactive";
    ::GameObject& list = Native(d->m_OpenList);
    EXPECT_TRUE(list.IsActive());
    EXPECT_EQ(parts.listTemplate->QueryComponent<Transform>()->GetParent(),
              list.QueryComponent<Transform>()->GetParent())
        << "the copy sits beside the template";
    UI::Canvas* listCanvas = list.QueryComponent<UI::Canvas>();
    ASSERT_NE(nullptr, listCanvas);
    // The list has a canvas of its own with a fixed sorting order, and the blocker below gets one
    // less. The rows therefore stay above the blocker, while the rest of the canvas lies beneath
    // it.
    EXPECT_EQ(Dropdown::kListSortingOrder, listCanvas->GetSortingOrder());
    EXPECT_NE(nullptr, list.QueryComponent<UI::CanvasGroup>());

    const std::vector<DropdownRow*> rows = Rows(d);
    ASSERT_EQ(3u, rows.size());
    const char* names[] = {"Option 0: Red", "Option 1: Green", "Option 2: Blue"};
    for (size_t j = 0; j < rows.size(); ++j)
    {
        SCOPED_TRACE(j);
        EXPECT_EQ(std::string(names[j]), Native(rows[j]).GetName());
        EXPECT_EQ(j == 1, rows[j]->m_RowToggle->m_IsOn) << "the selected option's toggle is on";
        EXPECT_EQ(VE::ScriptText::Utf8(
                      reinterpret_cast<DropdownOption*>(VE::Events::ManagedListAt(Dropdown::GetOptions(d), int32_t(j)))
                          ->m_Label),
                  VE::ScriptText::Utf8(rows[j]->m_Label->m_Text));
        EXPECT_FALSE(VE::Behaviour::GetEnabled(rows[j]->m_Icon)) << "no icon, so the row's image is off";
        UI::RectTransform& rect = RectOf(rows[j]);
        // Both vertical anchors are at the content's bottom, so row positions count upwards from
        // there. The pivot is in the middle, which adds half a row: row 0 is at 4 + 40 + 10 = 54,
        // row 1 at 34 and row 2 at 14.
        EXPECT_EQ(0.0f, rect.GetAnchorMin().y);
        EXPECT_EQ(0.0f, rect.GetAnchorMax().y);
        EXPECT_EQ(20.0f, rect.GetSizeDelta().y);
        // The first option at the top: bottom inset 4 below the rows, 20 for each row below.
        EXPECT_FLOAT_EQ(4 + 20.0f * float(2 - j) + 10, rect.GetAnchoredPosition().y);
        EXPECT_TRUE(Native(rows[j]).IsActive());
    }
    // The rows and the inactive row template share the content.
    Transform* content = RectOf(rows[0]).GetParent();
    // Three rows and the template row make four children. The template row comes first, so a row's
    // place among the children is not its option index.
    ASSERT_EQ(4, content->GetChildCount());
    EXPECT_FALSE(content->GetChild(0)->GetGameObject().IsActive()) << "the copied row template stays inactive";
    // 4 + 60 + 4 = 68, the insets coming from the 20-high item in the 28-high template content.
    EXPECT_FLOAT_EQ(4 + 20 * 3 + 4, static_cast<UI::RectTransform*>(content)->GetSizeDelta().y)
        << "the content holds the rows and the template row's insets";
    // Both sides are reduced to their game objects, so it does not matter which component or
    // object the hub stores.
    EXPECT_EQ(&Native(rows[1]), &Native(UIEventHub::GetCurrent()->m_CurrentSelected))
        << "the selected row takes the selection";

    ASSERT_TRUE(VE::Object::IsTrue(d->m_Blocker));
    ::GameObject& blocker = Native(d->m_Blocker);
    EXPECT_EQ(&m_Canvas->GetGameObject(), &blocker.QueryComponent<Transform>()->GetParent()->GetGameObject());
    UI::RectTransform* cover = blocker.QueryComponent<UI::RectTransform>();
    // Anchors at opposite corners with no size delta make the blocker exactly as large as the
    // canvas, whatever size that is.
    EXPECT_EQ(Vector2f(0, 0), cover->GetAnchorMin());
    EXPECT_EQ(Vector2f(1, 1), cover->GetAnchorMax());
    EXPECT_EQ(Vector2f(0, 0), cover->GetSizeDelta());
    ASSERT_NE(nullptr, blocker.QueryComponent<UI::Canvas>());
    EXPECT_EQ(Dropdown::kListSortingOrder - 1, blocker.QueryComponent<UI::Canvas>()->GetSortingOrder());

    VE::GameObject* first = d->m_OpenList;
    // The same list object and an unchanged row count together show that the second call neither
    // built a new list nor added rows to the old one.
    Open(d);
    EXPECT_EQ(first, d->m_OpenList) << "a second open does nothing";
    EXPECT_EQ(3u, Rows(d).size());
}

TEST_F(DropdownTest, OneOptionShrinksTheListToOneRow)
{
    DropdownParts parts = MakeDropdown({"Only"});
    Open(parts.dropdown);
    ASSERT_TRUE(VE::Object::IsTrue(parts.dropdown->m_OpenList));
    UI::RectTransform& list = RectOf(parts.dropdown->m_OpenList);
    const std::vector<DropdownRow*> rows = Rows(parts.dropdown);
    ASSERT_EQ(1u, rows.size());
    auto* content = static_cast<UI::RectTransform*>(RectOf(rows[0]).GetParent());
    EXPECT_FLOAT_EQ(4 + 20 + 4, content->GetRect().height) << "bottom inset + row height - top inset";
    // The template is 150 high and the content only 4 + 20 + 4 = 28, so the copy comes down from
    // 150 to 28.
    EXPECT_FLOAT_EQ(content->GetRect().height, list.GetRect().height) << "the list shrank to fit";
}

TEST_F(DropdownTest, AListThatWouldLeaveTheCanvasIsMirrored)
{
    // The two flags are the expected result for each axis on its own, so a flip on one axis that
    // also disturbed the other would fail.
    struct Case
    {
        const char* what;
        float y;
        float templateWidth;
        bool above;
        bool leftwards;
    };
    // The template is 30 right of the dropdown's middle, so a sideways mirror shows in its place.
    const Case cases[] = {
        {"room below", 0, 0, false, false},
        {"near the bottom", -200, 0, true, false},
        {"wider than the canvas", 0, 700, false, true},
    };
    // With the dropdown at y 0 its bottom edge is at -15, so a 150-high list runs from -13 to -163
    // and stays inside the canvas, which ends at -240. At y -200 it would run from -213 to -363,
    // so it flips. An 860-wide list cannot fit 640 in either direction, yet it is still mirrored
    // once.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DropdownParts parts = MakeDropdown({"A", "B", "C", "D", "E", "F"}, c.y, c.templateWidth, 30);
        Open(parts.dropdown);
        ASSERT_TRUE(VE::Object::IsTrue(parts.dropdown->m_OpenList));
        UI::RectTransform& list = RectOf(parts.dropdown->m_OpenList);
        // A vertical flip swaps the anchors from the bottom edge to the top, moves the pivot from
        // top to bottom and negates the offset. The overlap of 2 with the dropdown is thereby kept
        // on the other side: the flipped list starts 2 below the top edge and grows upwards.
        EXPECT_EQ(c.above ? 1.0f : 0.0f, list.GetAnchorMin().y);
        EXPECT_EQ(c.above ? 1.0f : 0.0f, list.GetAnchorMax().y);
        EXPECT_EQ(c.above ? 0.0f : 1.0f, list.GetPivot().y);
        EXPECT_EQ(c.above ? -2.0f : 2.0f, list.GetAnchoredPosition().y);
        // A sideways mirror negates the horizontal offset, 30 to -30.
        EXPECT_EQ(c.leftwards ? -30.0f : 30.0f, list.GetAnchoredPosition().x);
        // Each case leaves its dropdown on the shared canvas, so its list and blocker are closed
        // before the next one opens.
        Run([&] { Dropdown::CloseList(parts.dropdown); });
        LetTheListClose();
    }
}

TEST_F(DropdownTest, TheBlockerClosesTheListWithoutAChange)
{
    DropdownParts parts = MakeDropdown({"Red", "Green", "Blue"});
    Dropdown* d = parts.dropdown;
    Open(d);
    ASSERT_TRUE(VE::Object::IsTrue(d->m_Blocker));
    auto* button = VE::GetComponent<VirelEngineUI::Button>(d->m_Blocker);
    ASSERT_NE(nullptr, button);
    // The instance id is taken while the list is alive. Looking it up later shows whether the
    // object is gone without touching a pointer that may have been freed.
    const int32_t listId = Native(d->m_OpenList).GetInstanceID();
    // The blocker carries a button, and pressing it stands for a click anywhere outside the list.
    Run([&] { VirelEngineUI::Button::Press(button); });
    EXPECT_EQ(nullptr, d->m_Blocker) << "the blocker goes at once";
    EXPECT_TRUE(VE::Object::IsTrue(d->m_OpenList)) << "the list fades out first";
    EXPECT_EQ(&Native(d), &Native(UIEventHub::GetCurrent()->m_CurrentSelected)) << "the dropdown takes the selection";

    VE::GameObject* closing = d->m_OpenList;
    Open(d);
    // m_OpenList stays set during the fade and is what keeps a second list from being built. It
    // becomes null only when the closing is finished.
    EXPECT_EQ(closing, d->m_OpenList) << "opening during the closing fade does nothing";

    LetTheListClose();
    EXPECT_EQ(nullptr, d->m_OpenList);
    EXPECT_EQ(nullptr, Object::IDToPointer(listId)) << "the list is destroyed after the fade";
    EXPECT_EQ(0, d->m_Rows->size);
    EXPECT_EQ(0, d->m_SelectedIndex);
    EXPECT_TRUE(s_Reported.empty());

    Open(d);
    EXPECT_TRUE(VE::Object::IsTrue(d->m_OpenList)) << "it opens again once closed";
}

TEST_F(DropdownTest, ChoosingARowSetsTheIndexAndClosesTheList)
{
    DropdownParts parts = MakeDropdown({"Red", "Green", "Blue"});
    Dropdown* d = parts.dropdown;
    Open(d);
    std::vector<DropdownRow*> rows = Rows(d);
    ASSERT_EQ(3u, rows.size());
    // Flipping the row's toggle stands for a click on it. The third row has to report 2, its
    // option index, although the template row also counts among the content's children.
    Run([&] { Toggle::Flip(rows[2]->m_RowToggle); });
    EXPECT_EQ(2, d->m_SelectedIndex);
    EXPECT_EQ(std::vector<int32_t>{2}, s_Reported);
    EXPECT_EQ("Blue", CaptionOf(parts));
    // The blocker is gone as soon as the choice is made, before any frame passes, while the list
    // itself still has to fade.
    EXPECT_EQ(nullptr, d->m_Blocker);
    LetTheListClose();
    EXPECT_EQ(nullptr, d->m_OpenList);

    // Row toggles without a set switch off: the chosen row switches itself on again.
    s_Reported.clear();
    // This opening builds fresh rows, so the pointers from the first one are replaced before use.
    // The row for index 2 comes up switched on.
    Open(d);
    rows = Rows(d);
    ASSERT_EQ(3u, rows.size());
    ASSERT_TRUE(rows[2]->m_RowToggle->m_IsOn);
    // Flipping a toggle that is on would turn it off and leave the list with no row marked, so the
    // row has to come out on again.
    Run([&] { Toggle::Flip(rows[2]->m_RowToggle); });
    EXPECT_TRUE(rows[2]->m_RowToggle->m_IsOn);
    EXPECT_TRUE(s_Reported.empty()) << "the selected row again: no value event";
    EXPECT_EQ(nullptr, d->m_Blocker) << "but the list closes";
    LetTheListClose();

    // A cancel while a row is selected closes through the row.
    Open(d);
    rows = Rows(d);
    ASSERT_EQ(3u, rows.size());
    auto* record = VirelEngineUI::UIEventRecord::New(m_Hub);
    // The handler is called by name on the row, and an exception comes back in the result. Row 0
    // is used while the index is 2, so a cancel that wrongly counted as a choice would change the
    // index.
    const CallResult cancelled = Call(DropdownRow::s_Class, "OnCancel", rows[0], {record});
    EXPECT_EQ(nullptr, cancelled.exception);
    EXPECT_EQ(nullptr, d->m_Blocker);
    EXPECT_EQ(2, d->m_SelectedIndex);
}

TEST_F(DropdownTest, RowsNavigateExplicitlyToTheirNeighbours)
{
    DropdownParts parts = MakeDropdown({"A", "B", "C"});
    Dropdown* d = parts.dropdown;
    // The template row's own navigation: what the ends keep.
    auto* up =
        AddScript<Toggle>(MakeObject("Elsewhere", {"RectTransform"}, &m_Canvas->GetGameObject()), Toggle::s_Class);
    // Navigation is set on the template's toggle before opening, because the rows are copied from
    // it at that moment.
    parts.itemToggle->m_Navigation.m_Mode = VirelEngineUI::kNavigationVertical;
    parts.itemToggle->m_Navigation.m_SelectOnUp = up;
    Open(d);
    const std::vector<DropdownRow*> rows = Rows(d);
    ASSERT_EQ(3u, rows.size());
    // The first row has Elsewhere above it, nothing to the left, and row 1 below and to the right.
    // The middle row points to its neighbours both ways. The last row has row 1 above and to the
    // left and nothing below or to the right, as the template names no target there.
    for (size_t j = 0; j < rows.size(); ++j)
    {
        SCOPED_TRACE(j);
        const VirelEngineUI::Navigation& nav = rows[j]->m_RowToggle->m_Navigation;
        EXPECT_EQ(VirelEngineUI::kNavigationExplicit, nav.m_Mode);
        VirelEngineUI::Selectable* previous = j > 0 ? rows[j - 1]->m_RowToggle : nullptr;
        VirelEngineUI::Selectable* next = j + 1 < rows.size() ? rows[j + 1]->m_RowToggle : nullptr;
        // Only the first row's upward link comes from the template. Its left link stays null,
        // because the template's own left link was not set.
        EXPECT_EQ(j > 0 ? previous : up, nav.m_SelectOnUp);
        EXPECT_EQ(previous, nav.m_SelectOnLeft);
        EXPECT_EQ(next, nav.m_SelectOnDown);
        EXPECT_EQ(next, nav.m_SelectOnRight);
    }
    Run([&] { Dropdown::CloseList(d); });
    LetTheListClose();

    Run([&] { Dropdown::RemoveAllOptions(d); });
    Run([&] { Dropdown::AppendLabels(d, Labels({"Alone"})); });
    Open(d);
    const std::vector<DropdownRow*> alone = Rows(d);
    ASSERT_EQ(1u, alone.size());
    // With a single row there are no neighbours to link, so the vertical mode set on the template
    // comes through unchanged instead of turning explicit.
    EXPECT_EQ(VirelEngineUI::kNavigationVertical, alone[0]->m_RowToggle->m_Navigation.m_Mode)
        << "one row keeps the template row's navigation";
    EXPECT_EQ(up, alone[0]->m_RowToggle->m_Navigation.m_SelectOnUp);

    // A pointer entering a row selects it.
    auto* pointer = VirelEngineUI::PointerEventRecord::New(m_Hub);
    EXPECT_EQ(nullptr, Call(DropdownRow::s_Class, "OnPointerEnter", alone[0], {pointer}).exception);
    EXPECT_EQ(&Native(alone[0]), &Native(UIEventHub::GetCurrent()->m_CurrentSelected));
}

TEST_F(DropdownTest, TemplateFaultsAreLoggedAndNothingOpens)
{
    struct Case
    {
        const char* what;
        // Applied to a complete, working dropdown, so each case has just the one fault it names.
        std::function<void(DropdownParts&)> spoil;
        const char* logged;
    };
    const Case cases[] = {
        {"no template", [](DropdownParts& p) { p.dropdown->m_ListTemplate = nullptr; }, "no list template"},
        {"no toggle", [](DropdownParts& p) { DestroyObjectImmediate(&NativeBehaviourOf(p.itemToggle)); },
         "needs a row toggle"},
        {"toggle on the template itself",
         [this](DropdownParts& p)
         {
             // The toggle is taken from the item and put on the template's root. A toggle there
             // does not count as a row, so the message is the same as for no toggle at all.
             DestroyObjectImmediate(&NativeBehaviourOf(p.itemToggle));
             AddScript<Toggle>(*p.listTemplate, Toggle::s_Class);
         },
         "needs a row toggle"},
        {"label outside the row",
         [this](DropdownParts& p)
         {
             // The stray label is still inside the template, under the content, but beside the
             // item. Lying within the template is therefore not enough: it has to be within the
             // row.
             p.dropdown->m_RowLabel =
                 AddScript<Text>(MakeObject("Stray", {"RectTransform", "CanvasRenderer"}, p.content), Text::s_Class);
         },
         "row label"},
        {"icon outside the row",
         [this](DropdownParts& p)
         {
             // This icon has no parent at all, so it lies outside the template as well as the row.
             p.dropdown->m_RowIcon =
                 AddScript<Image>(MakeObject("Stray", {"RectTransform", "CanvasRenderer"}, nullptr), Image::s_Class);
         },
         "row icon"},
        {"template holding the dropdown",
         [this](DropdownParts& p) { p.dropdown->m_ListTemplate = ManagedRect(m_Canvas->GetGameObject()); },
         "holds the dropdown itself"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        DropdownParts parts = MakeDropdown({"A", "B"});
        c.spoil(parts);
        // Capturing starts after the dropdown is built and spoiled, so the text holds only what
        // opening it logs.
        ConsoleCapture console;
        Open(parts.dropdown);
        EXPECT_NE(std::string::npos, console.Text().find(c.logged)) << console.Text();
        EXPECT_FALSE(parts.dropdown->m_TemplateValid);
        EXPECT_EQ(nullptr, parts.dropdown->m_OpenList);
        EXPECT_EQ(nullptr, parts.dropdown->m_Blocker);
        // In the cases that replace m_ListTemplate, this still looks at the template MakeDropdown
        // built and switched off.
        EXPECT_FALSE(parts.listTemplate->IsActive()) << "the template is left inactive";
        // In the last case the template is the canvas object above the dropdown, so the control
        // has to stay active even when its template is rejected.
        EXPECT_TRUE(Native(parts.dropdown).IsActive());
    }
}

TEST_F(DropdownTest, ADropdownInactiveWhenItsListClosesDestroysTheListAtOnce)
{
    DropdownParts parts = MakeDropdown({"A", "B"});
    Dropdown* d = parts.dropdown;
    Open(d);
    ASSERT_TRUE(VE::Object::IsTrue(d->m_OpenList));
    const int32_t listId = Native(d->m_OpenList).GetInstanceID();
    const std::vector<DropdownRow*> rows = Rows(d);
    // Disabling comes before closing on purpose: an enabled dropdown would fade its list out over
    // the following frames.
    Run([&] { VE::Behaviour::SetEnabled(d, false); });
    Run([&] { Dropdown::CloseList(d); });
    EXPECT_EQ(nullptr, d->m_OpenList) << "no coroutine runs on an inactive dropdown: the list goes now";
    EXPECT_EQ(0, d->m_Rows->size);
    // No ticks are needed, since there is no fade to wait for. The reference is cleared at once,
    // and this pass removes the object itself.
    m_Calls->Update(kDynamicDelayedCallsPass);
    EXPECT_EQ(nullptr, Object::IDToPointer(listId));
    Run([&] { VE::Behaviour::SetEnabled(d, true); });
    Open(d);
    EXPECT_TRUE(VE::Object::IsTrue(d->m_OpenList)) << "and the dropdown opens again";
}
} // namespace

namespace
{
// A template outside the control: the list opens beside it, and destroying the dropdown while
// its list is open takes the blocker and the list along, so no invisible blocker is left over
// the canvas.
TEST_F(DropdownTest, ADropdownDestroyedWhileOpenTakesItsBlockerAndListAlong)
{
    DropdownParts parts = MakeDropdown({"A", "B"});
    Dropdown* d = parts.dropdown;
    // Moves the template out of the dropdown's own tree. The list opens beside its template, so it
    // becomes a child of the canvas too.
    parts.listTemplate->QueryComponent<Transform>()->SetParent(m_Canvas->GetGameObject().QueryComponent<Transform>());
    Open(d);
    ASSERT_TRUE(VE::Object::IsTrue(d->m_OpenList));
    ASSERT_TRUE(VE::Object::IsTrue(d->m_Blocker));
    ::GameObject& list = Native(d->m_OpenList);
    EXPECT_EQ(&m_Canvas->GetGameObject(), &list.QueryComponent<Transform>()->GetParent()->GetGameObject())
        << "beside the template, outside the control";
    const int32_t listId = list.GetInstanceID();
    const int32_t blockerId = Native(d->m_Blocker).GetInstanceID();
    // The list and the blocker both hang from the canvas, so destroying the dropdown's tree does
    // not reach them. They go only if the dropdown itself sees to it. The ids were taken before
    // this because the pointers cannot be relied on afterwards.
    DestroyObjectImmediate(&Native(d));
    m_Calls->Update(kDynamicDelayedCallsPass);
    EXPECT_EQ(nullptr, Object::IDToPointer(blockerId));
    EXPECT_EQ(nullptr, Object::IDToPointer(listId));
}
} // namespace

namespace
{
// The index and the references are stored with the control: a copy has the index and refers to
// its own caption and template.
TEST_F(DropdownTest, ACopyKeepsItsOptionsIndexLookAndReferences)
{
    DropdownParts parts = MakeDropdown({"Red", "Green"});
    VE::Sprite* sprite = MakeSprite();
    ManagedList* icons = VE::Events::NewManagedList(VE::Events::ManagedListClassOf(VE::Sprite::s_Class));
    VE::Events::ManagedListAppend(icons, &sprite->header);
    Run(
        [&]
        {
            // The options are now Red, Green and an unlabelled icon, and index 1 is chosen so that
            // a copy falling back to 0 would be noticed.
            Dropdown::AppendIcons(parts.dropdown, icons);
            Dropdown::SetSelectedIndex(parts.dropdown, 1);
        });
    // What every selectable stores of its look: state colours, sprites and trigger names.
    Dropdown* d = parts.dropdown;
    // The colours and numbers differ from one another, so a value stored in the wrong field would
    // show up in the comparison.
    d->m_Colors.m_NormalColor = VE::Color(0.1f, 0.2f, 0.3f, 0.4f);
    d->m_Colors.m_HighlightedColor = VE::Color(0.5f, 0.6f, 0.7f, 0.8f);
    d->m_Colors.m_PressedColor = VE::Color(0.9f, 0.8f, 0.7f, 0.6f);
    d->m_Colors.m_DisabledColor = VE::Color(0.25f, 0.5f, 0.75f, 1.0f);
    d->m_Colors.m_ColorMultiplier = 2.5f;
    d->m_Colors.m_FadeDuration = 0.75f;
    d->m_SpriteState.m_PressedSprite = sprite;
    d->m_AnimationTriggers->m_HighlightedTrigger = ozmirt_string_new("Glow");
    ::GameObject& original = Native(parts.dropdown);
    auto* copy = static_cast<::GameObject*>(CloneObject(&original));
    ASSERT_NE(nullptr, copy);
    // The copy was not made through MakeObject, so its id is added to the fixture's list of
    // objects by hand.
    m_GameObjects.push_back(copy->GetInstanceID());
    Dropdown* cloned = ScriptOn<Dropdown>(copy, Dropdown::s_Class);
    ASSERT_NE(nullptr, cloned);
    EXPECT_EQ(1, cloned->m_SelectedIndex);
    EXPECT_TRUE(VirelEngineUI::StateColorSet::Equal(d->m_Colors, cloned->m_Colors));
    EXPECT_EQ(2.5f, cloned->m_Colors.m_ColorMultiplier);
    EXPECT_EQ(0.75f, cloned->m_Colors.m_FadeDuration);
    EXPECT_EQ(sprite, cloned->m_SpriteState.m_PressedSprite);
    EXPECT_EQ(nullptr, cloned->m_SpriteState.m_HighlightedSprite);
    ASSERT_NE(nullptr, cloned->m_AnimationTriggers);
    // The trigger names live in a separate object behind a reference. The copy needs its own, or
    // renaming a trigger on one dropdown would rename it on the other.
    EXPECT_NE(d->m_AnimationTriggers, cloned->m_AnimationTriggers);
    EXPECT_EQ("Glow", VE::ScriptText::Utf8(cloned->m_AnimationTriggers->m_HighlightedTrigger));
    EXPECT_EQ(VE::ScriptText::Utf8(d->m_AnimationTriggers->m_PressedTrigger),
              VE::ScriptText::Utf8(cloned->m_AnimationTriggers->m_PressedTrigger));
    // The options are copies of their own, with the labels and the icon the original has.
    ManagedList* options = Dropdown::GetOptions(cloned);
    ASSERT_NE(nullptr, options);
    ASSERT_EQ(3, options->size);
    // Separate lists, and separate option objects as checked further down, mean that editing one
    // dropdown's options leaves the other's alone.
    EXPECT_NE(Dropdown::GetOptions(parts.dropdown), options);
    auto option = [&](int32_t i) { return reinterpret_cast<DropdownOption*>(VE::Events::ManagedListAt(options, i)); };
    for (int32_t i = 0; i < 3; ++i)
        ASSERT_NE(nullptr, option(i)) << i;
    EXPECT_EQ("Red", VE::ScriptText::Utf8(option(0)->m_Label));
    EXPECT_EQ("Green", VE::ScriptText::Utf8(option(1)->m_Label));
    EXPECT_EQ(nullptr, option(1)->m_Icon);
    EXPECT_EQ("", VE::ScriptText::Utf8(option(2)->m_Label)) << "no label is stored as an empty one";
    EXPECT_EQ(sprite, option(2)->m_Icon) << "an asset is referred to, not copied";
    EXPECT_NE(VE::Events::ManagedListAt(Dropdown::GetOptions(parts.dropdown), 0), &option(0)->header);
    ASSERT_NE(nullptr, cloned->m_CaptionLabel);
    EXPECT_NE(parts.caption, cloned->m_CaptionLabel);
    // A reference to something inside the copied tree has to point at the matching part of the
    // copy. If it still led to the original, changing the copy's index would rewrite the
    // original's caption.
    EXPECT_EQ(copy, &Native(cloned->m_CaptionLabel).QueryComponent<Transform>()->GetParent()->GetGameObject());
    ASSERT_NE(nullptr, cloned->m_ListTemplate);
    // The template follows the same rule as the caption, so the copy opens its list from its own
    // template and beside it.
    EXPECT_EQ(copy, &Native(cloned->m_ListTemplate).QueryComponent<Transform>()->GetParent()->GetGameObject());
}
} // namespace
