// Canvases and canvas renderers as user-interface scripts use them, through the script classes
// into the native bindings, on native canvases of the engine's own start-up: the will-render
// event (added twice, removed, raised by the canvas manager once per batching and at once by
// UpdateCanvasesNow), the canvas queries and the walks they answer by, the renderer's material
// with a texture, the vertex streams split, added and re-created (with the lists that are
// refused), what a destroyed canvas raises, and the canvas group's script face fading the native
// group.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Managed/VirelEngine/RaycastLocationFilter.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/TextRenderingModule.h"
#include "Managed/VirelEngine/Testing/UI/UIScriptsTestSupport.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
namespace VE = VirelEngine;
using VirelEngine::Events::ManagedList;
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;

// The handlers are static functions without a target object, so they note their runs here, in the
// order they happen.
std::vector<std::string> s_Calls;
void WillRenderFirst()
{
    s_Calls.push_back("first");
}
void WillRenderSecond()
{
    s_Calls.push_back("second");
}
void WillRenderThrows()
{
    // Noted before raising, so the list shows that the handler was reached.
    s_Calls.push_back("throws");
    ozmirt::RaiseManaged("System", "InvalidOperationException", "handler failed");
}

// Keeps what a test makes by instance ID and not by pointer. An ID can be looked up after the test
// has destroyed the object itself and then gives null, where a kept pointer would dangle.
class CanvasScriptTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Scripts = std::make_unique<uiscriptstest::ScopedUIScripts>();
        ASSERT_NE(nullptr, VE::Canvas::s_Class);
        ASSERT_NE(nullptr, VE::CanvasRenderer::s_Class);
    }
    void TearDown() override
    {
        // Goes backwards because a child is made after its parent, so children are destroyed
        // first. Assets follow once the renderers that may use them are gone, and the script
        // set-up is released last, having been made first.
        for (size_t i = m_GameObjects.size(); i-- > 0;)
            if (Object* go = Object::IDToPointer(m_GameObjects[i]))
                DestroyObjectImmediate(go);
        for (int32_t id : m_Assets)
            if (Object* asset = Object::IDToPointer(id))
                DestroySingleObject(asset);
        m_Scripts.reset();
    }

    // Makes a game object with the named components and notes its ID for TearDown. With a null
    // parent it stays at the top of the hierarchy.
    GameObject& MakeObject(const char* name, std::initializer_list<const char*> components, GameObject* parent)
    {
        GameObject* go = CreateGameObject(name, components);
        m_GameObjects.push_back(go->GetInstanceID());
        // Parenting goes through the Transform. The callers ask for a RectTransform, which is
        // found here as a Transform.
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent->QueryComponent<Transform>());
        return *go;
    }
    UI::Canvas& MakeCanvas(const char* name, GameObject* parent = nullptr)
    {
        return *MakeObject(name, {"RectTransform", "Canvas"}, parent).QueryComponent<UI::Canvas>();
    }
    UI::CanvasRenderer& MakeRenderer(const char* name, GameObject& parent)
    {
        return *MakeObject(name, {"RectTransform", "CanvasRenderer"}, &parent).QueryComponent<UI::CanvasRenderer>();
    }
    // Returns its argument, so that an asset can be created and noted for clean-up in one
    // expression.
    template <typename T> T* Track(T* asset)
    {
        m_Assets.push_back(asset->GetInstanceID());
        return asset;
    }
    static OzmirtObject* ManagedOf(Object* object) { return ManagedRuntime::GetOrCreateManagedObject(object); }

    // A delegate of Canvas/WillRenderCanvases calling the function.
    static OzmirtObject* Handler(const char* name)
    {
        using namespace ozmirt;
        OzmirtImage* image = ozmirt_image_loaded(kUIModuleAssembly);
        OzmirtClass* listener = ozmirt_class_from_name(image, "VirelEngine", "CanvasScriptTestListener");
        // The declared class stays in the image after the test, so it is looked up by name first
        // and declared only if it is missing.
        if (listener == nullptr)
        {
            listener = DeclareClass(image, "VirelEngine", "CanvasScriptTestListener", CorlibClass("System", "Object"),
                                    int32_t(kOzmirtObjectHeaderSize));
            OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
            AddStaticMethodTyped<&WillRenderFirst>(listener, "First", voidType, {});
            AddStaticMethodTyped<&WillRenderSecond>(listener, "Second", voidType, {});
            AddStaticMethodTyped<&WillRenderThrows>(listener, "Throws", voidType, {});
        }
        // The target is null because the listener methods are static. Each call makes a new
        // delegate, so a test keeps the one it subscribed in order to remove it later.
        return CreateDelegate(VE::Canvas::s_WillRenderCanvasesClass, nullptr,
                              virelenginetest::FindMethod(listener, name, 0));
    }
    // An exception from a handler comes back in the result and does not leave the test.
    static CallResult Send() { return Call(VE::Canvas::s_Class, "SendWillRenderCanvases", nullptr); }
    static CallResult Subscribe(const char* method, OzmirtObject* handler)
    {
        return Call(VE::Canvas::s_Class, method, nullptr, {handler});
    }

    std::unique_ptr<uiscriptstest::ScopedUIScripts> m_Scripts;
    std::vector<int32_t> m_GameObjects;
    std::vector<int32_t> m_Assets;
};

TEST_F(CanvasScriptTest, WillRenderHandlersRunInOrderOncePerSubscriptionUntilRemoved)
{
    OzmirtObject* first = Handler("First");
    OzmirtObject* second = Handler("Second");
    ASSERT_TRUE(first != nullptr && second != nullptr);

    s_Calls.clear();
    EXPECT_EQ(nullptr, Send().exception) << "no listeners";
    EXPECT_TRUE(s_Calls.empty());

    EXPECT_EQ(nullptr, Subscribe("add_willRenderCanvases", first).exception);
    EXPECT_EQ(nullptr, Subscribe("add_willRenderCanvases", second).exception);
    EXPECT_EQ(nullptr, Subscribe("add_willRenderCanvases", first).exception);
    // Adding null is accepted and changes nothing: the event still holds first, second, first.
    EXPECT_EQ(nullptr, Subscribe("add_willRenderCanvases", nullptr).exception);
    Send();
    EXPECT_EQ((std::vector<std::string>{"first", "second", "first"}), s_Calls);

    // The canvas manager raises the event once per batching, before the canvases batch.
    s_Calls.clear();
    ASSERT_NE(nullptr, UI::GetCanvasManager());
    UI::GetCanvasManager()->UpdateAndBatchCanvases();
    EXPECT_EQ((std::vector<std::string>{"first", "second", "first"}), s_Calls);

    // Removing takes out one subscription, the last that matches: first, second, first becomes
    // first, second.
    Subscribe("remove_willRenderCanvases", first);
    s_Calls.clear();
    EXPECT_EQ(nullptr, Call(VE::Canvas::s_Class, "UpdateCanvasesNow", nullptr).exception);
    EXPECT_EQ((std::vector<std::string>{"first", "second"}), s_Calls) << "raised before UpdateCanvasesNow returns";

    OzmirtObject* throws = Handler("Throws");
    // The event holds first and second here. Without first, and with throws and first added, it
    // becomes second, throws, first, so a handler stands behind the failing one to show that it is
    // not reached.
    Subscribe("remove_willRenderCanvases", first);
    Subscribe("add_willRenderCanvases", throws);
    Subscribe("add_willRenderCanvases", first);
    s_Calls.clear();
    const CallResult failed = Send();
    EXPECT_EQ("System.InvalidOperationException", ClassNameOf(failed.exception));
    EXPECT_EQ((std::vector<std::string>{"second", "throws"}), s_Calls) << "the handlers after it do not run";

    // Removes the three handlers still subscribed and then second once more, which is no longer
    // there and must pass without an exception. The event is static, so a handler left behind
    // would also run in later tests.
    for (OzmirtObject* handler : {first, second, throws, second})
        EXPECT_EQ(nullptr, Subscribe("remove_willRenderCanvases", handler).exception);
    s_Calls.clear();
    Send();
    EXPECT_TRUE(s_Calls.empty());
}

TEST_F(CanvasScriptTest, ANestedCanvasAnswersByItsRootAndItsSortingOwner)
{
    UI::Canvas& root = MakeCanvas("Root");
    UI::Canvas& nested = MakeCanvas("Nested", &root.GetGameObject());
    // The queries below follow the link to the parent canvas, so it is brought up to date and
    // checked first.
    nested.UpdateParentCanvas();
    ASSERT_EQ(&root, nested.GetParentCanvas());
    OzmirtObject* managedRoot = ManagedOf(&root);
    OzmirtObject* managedNested = ManagedOf(&nested);
    ASSERT_EQ(VE::Canvas::s_Class, ozmirt_object_get_class(managedNested));

    EXPECT_TRUE(Call(VE::Canvas::s_Class, "get_isRootCanvas", managedRoot).AsBool());
    EXPECT_FALSE(Call(VE::Canvas::s_Class, "get_isRootCanvas", managedNested).AsBool());
    // A native object has one managed counterpart, so the answer can be compared by reference.
    EXPECT_EQ(managedRoot, Call(VE::Canvas::s_Class, "get_rootCanvas", managedNested).reference);
    EXPECT_EQ(nullptr, Call(VE::Canvas::s_Class, "get_worldCamera", managedNested).reference);

    // The sorting order travels as a 16-bit number; a nested canvas that does not override
    // sorting answers its root's.
    int32_t order = 70000;
    // 70000 does not fit into 16 signed bits and becomes 70000 - 65536 = 4464. It is set on the
    // root and read from the nested canvas.
    Call(VE::Canvas::s_Class, "set_sortingOrder", managedRoot, {&order});
    EXPECT_EQ(int32_t(int16_t(70000)), Call(VE::Canvas::s_Class, "get_sortingOrder", managedNested).AsInt32());
    float factor = 2.0f;
    // Set through the nested canvas and read back from the root, the opposite direction to the
    // sorting order above.
    Call(VE::Canvas::s_Class, "set_scaleFactor", managedNested, {&factor});
    const CallResult scale = Call(VE::Canvas::s_Class, "get_scaleFactor", managedRoot);
    float rootFactor = 0.0f;
    // The result holds the raw bytes of the returned value, so the float is copied out and not
    // converted from a number.
    std::memcpy(&rootFactor, &scale.value, sizeof(float));
    EXPECT_EQ(2.0f, rootFactor) << "the scale factor is the root's";
    // Compared with the manager's own answer, since the test does not fix a particular render
    // order.
    EXPECT_EQ(int32_t(UI::GetCanvasManager()->GetRenderOrder(&root)),
              Call(VE::Canvas::s_Class, "get_renderOrder", managedRoot).AsInt32());

    OzmirtObject* material = nullptr;
    {
        ConsoleCapture quiet; // the start-up has no built-in shaders: the error shader stands in
        material = Call(VE::Canvas::s_Class, "GetDefaultCanvasMaterial", nullptr).reference;
    }
    ASSERT_NE(nullptr, material);
    // The script gets a managed object, whose cached pointer must lead to the same native material
    // that the engine hands out.
    EXPECT_EQ(UI::Canvas::GetDefaultCanvasMaterial(), ManagedRuntime::GetCachedPtr(material));

    // A destroyed canvas is no canvas: its script object raises, and the engine goes on.
    DestroyObjectImmediate(&nested);
    // Only the canvas component was destroyed. The managed object is still held here and can be
    // called, but it has no native canvas behind it.
    const CallResult gone = Call(VE::Canvas::s_Class, "get_isRootCanvas", managedNested);
    EXPECT_EQ("System.NullReferenceException", ClassNameOf(gone.exception));
}

TEST_F(CanvasScriptTest, SettingAMaterialWithATextureMakesSureOfASlotAndReplacesSlotZero)
{
    UI::Canvas& canvas = MakeCanvas("Canvas");
    UI::CanvasRenderer& renderer = MakeRenderer("Image", canvas.GetGameObject());
    OzmirtObject* script = ManagedOf(&renderer);
    ASSERT_EQ(VE::CanvasRenderer::s_Class, ozmirt_object_get_class(script));
    Material* material = UI::Canvas::GetDefaultCanvasMaterial();
    Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    // With no slot one is made for the material, so 0 becomes 1. With three slots the count stays
    // at 3 and only slot 0 changes.
    struct Case
    {
        int32_t countBefore;
        int32_t countAfter;
    };
    for (const Case c : {Case{0, 1}, Case{3, 3}})
    {
        renderer.SetMaterialCount(c.countBefore);
        // Empties the slots, so that nothing from the round before is left and an ID of 0 further
        // down means that the slot was not touched.
        for (int i = 0; i < c.countBefore; ++i)
            renderer.SetMaterial(nullptr, i);
        VE::CanvasRenderer::SetMaterialAndTexture(reinterpret_cast<VE::CanvasRenderer*>(script),
                                                  reinterpret_cast<VE::Material*>(ManagedOf(material)),
                                                  reinterpret_cast<VE::Texture*>(ManagedOf(texture)));
        EXPECT_EQ(c.countAfter, renderer.GetMaterialCount()) << c.countBefore;
        EXPECT_EQ(material->GetInstanceID(), renderer.GetMaterialID(0)) << c.countBefore;
        for (int i = 1; i < c.countAfter; ++i)
            EXPECT_EQ(0, renderer.GetMaterialID(i)) << "slot " << i << " is kept";
        EXPECT_TRUE(texture->GetTextureID() == renderer.GetTextureID());
    }

    // An index past the count is logged, not raised.
    ConsoleCapture log;
    // The last round left three slots, so index 5 lies past the end. RunAsManaged returns the
    // exception that was raised, and null means there was none.
    OzmirtObject* raised = virelenginetest::RunAsManaged(
        [&]
        {
            VE::CanvasRenderer::SetMaterial(reinterpret_cast<VE::CanvasRenderer*>(script),
                                            reinterpret_cast<VE::Material*>(ManagedOf(material)), 5);
        });
    EXPECT_EQ(nullptr, raised);
    EXPECT_NE(std::string::npos, log.Text().find("Failed setting material. Index is out of bounds."));
}

TEST_F(CanvasScriptTest, AScriptCanvasGroupFadesTheNativeGroupAndAcceptsRaycastsWhereItBlocksThem)
{
    // The hierarchy is root canvas, panel with the group, nested canvas. The nested one lies below
    // the group, so the inherited alpha can be read from it.
    UI::Canvas& root = MakeCanvas("Root");
    GameObject& panel = MakeObject("Panel", {"RectTransform", "CanvasGroup"}, &root.GetGameObject());
    UI::Canvas& nested = MakeCanvas("Nested", &panel);
    nested.UpdateParentCanvas();
    UI::CanvasGroup* native = panel.QueryComponent<UI::CanvasGroup>();
    ASSERT_NE(nullptr, native);
    // The managed object is used through its C++ layout. That holds only if it has the expected
    // class, which is asserted before the first use.
    auto* group = reinterpret_cast<VE::CanvasGroup*>(ManagedOf(native));
    ASSERT_NE(nullptr, group);
    ASSERT_EQ(VE::CanvasGroup::s_Class, ozmirt_object_get_class(&group->header)) << "the native group's script face";

    struct Case
    {
        float set;
        float stored;
    };
    // The alpha is clamped to the range from 0 to 1: 2 is stored as 1 and -1 as 0. These values
    // are exact as floats, so plain equality is enough.
    for (const Case c : {Case{0.25f, 0.25f}, Case{2.0f, 1.0f}, Case{-1.0f, 0.0f}})
    {
        // Starts at a value that clamping can never give, so a getter that did not run would be
        // noticed.
        float read = -5.0f;
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   VE::CanvasGroup::SetAlpha(group, c.set);
                                   read = VE::CanvasGroup::GetAlpha(group);
                               }));
        EXPECT_EQ(c.stored, native->GetAlpha()) << c.set;
        EXPECT_EQ(c.stored, read) << c.set;
        // No other group lies above the nested canvas, so its group alpha is the panel's value
        // unchanged.
        EXPECT_EQ(c.stored, nested.GetGroupAlpha()) << "the canvas below fades with it";
    }

    for (bool blocks : {true, false})
    {
        native->SetBlocksRaycasts(blocks);
        // Both start as the opposite of the expected answer, so each comparison fails unless its
        // call wrote a result.
        bool accepts[2] = {!blocks, !blocks};
        ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                               [&]
                               {
                                   // One point lies far away and the other at the origin, and both
                                   // are asked without a camera. The answers must agree, because
                                   // only the group's blocking flag decides.
                                   accepts[0] = VE::RaycastLocationFilter::IsValid(&group->header,
                                                                                   VE::Vector2(1e6f, -3.0f), nullptr);
                                   accepts[1] = VE::RaycastLocationFilter::IsValid(&group->header,
                                                                                   VE::Vector2(0.0f, 0.0f), nullptr);
                               }));
        EXPECT_EQ(blocks, accepts[0]);
        EXPECT_EQ(blocks, accepts[1]);
    }
}

// The ten lists of a stream, as the UI library keeps them.
struct Stream
{
    // The place in the array fixes the meaning: 0 holds whole vertices, 1 positions, 2 colours, 3
    // to 6 the two-float sets with uv2 at 5 and uv3 at 6, 7 normals, 8 tangents and 9 indices.
    ManagedList* lists[10];
    // Kept beside the lists because a larger array can be made only with its element class. Both
    // arrays follow the same order.
    OzmirtClass* elements[10];

    Stream()
        : elements{VE::UIVertex::s_Class, VE::Vector3::s_Class,
                   VE::Color32::s_Class,  VE::Vector2::s_Class,
                   VE::Vector2::s_Class,  VE::Vector2::s_Class,
                   VE::Vector2::s_Class,  VE::Vector3::s_Class,
                   VE::Vector4::s_Class,  ozmirt::CorlibClass("System", "Int32")}
    {
        for (int i = 0; i < 10; ++i)
            lists[i] = VE::Events::NewManagedList(VE::Events::ManagedListClassOf(elements[i]));
    }
    // The bindings take plain managed objects, so a list is passed by the address of its header.
    // The pointer in that place must not be null.
    OzmirtObject* operator[](int i) const { return &lists[i]->header; }
    // Reads straight from the array behind the list. T must have the size of the list's element,
    // and the index is not compared with the list's size, so callers check the size first.
    template <typename T> const T& At(int list, int index) const
    {
        return *static_cast<const T*>(ozmirt_array_addr(lists[list]->items, int32_t(sizeof(T)), uint32_t(index)));
    }
};

// Derives every field from k, with a different second component for each uv set, so mixed-up
// fields or vertices show in the values. For k = 3 the position is (3, 4, 5), the normal's z is
// -3, the red byte is 3 and uv2 is (3, 2.5).
VE::UIVertex Vertex(float k)
{
    VE::UIVertex v{};
    v.position = VE::Vector3(k, k + 1.0f, k + 2.0f);
    v.normal = VE::Vector3(0.0f, 0.0f, -k);
    v.color = VE::Color32(uint8_t(k), 2, 3, 4);
    v.uv0 = VE::Vector2(k, 0.5f);
    v.uv1 = VE::Vector2(k, 1.5f);
    v.uv2 = VE::Vector2(k, 2.5f);
    v.uv3 = VE::Vector2(k, 3.5f);
    v.tangent = VE::Vector4(k, 0.0f, 0.0f, 1.0f);
    return v;
}

// Appends a value to a list of value records.
template <typename T> void Append(const Stream& stream, int list, const T& value)
{
    ManagedList* l = stream.lists[list];
    // A list may have no array yet, which counts as a capacity of 0.
    const int32_t length = l->items != nullptr ? int32_t(ozmirt_array_length(l->items)) : 0;
    if (l->size == length)
    {
        // The capacity grows from 0 to 4, then to 12, then to 28. The added 4 is what gets an
        // empty list started, since doubling 0 would stay at 0.
        OzmirtArray* grown = ozmirt_array_new(stream.elements[list], uint32_t(length * 2 + 4));
        // Copying bytes is enough because the elements are plain value records without references
        // to managed objects.
        for (int32_t i = 0; i < l->size; ++i)
            std::memcpy(ozmirt_array_addr(grown, int32_t(sizeof(T)), uint32_t(i)),
                        ozmirt_array_addr(l->items, int32_t(sizeof(T)), uint32_t(i)), sizeof(T));
        l->items = grown;
    }
    std::memcpy(ozmirt_array_addr(l->items, int32_t(sizeof(T)), uint32_t(l->size)), &value, sizeof(T));
    // The version is deliberately untouched by this helper, so a test that compares versions sees
    // only what the called operation did.
    ++l->size;
}

// Splitting and creating both take all ten lists and share this type. Adding takes no index list
// and is called on its own.
typedef void (*StreamCall)(OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*,
                           OzmirtObject*, OzmirtObject*, OzmirtObject*, OzmirtObject*);

OzmirtObject* RunStream(StreamCall call, const Stream& s)
{
    return virelenginetest::RunAsManaged([&] { call(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], s[9]); });
}

TEST_F(CanvasScriptTest, VertexStreamsSplitIntoTheirFieldsAndAreMadeAgainInIndexOrder)
{
    Stream stream;
    for (float k : {1.0f, 2.0f, 3.0f})
        Append(stream, 0, Vertex(k));
    // The version is noted as well as the size, because a list that was written and emptied again
    // would still have size 0.
    const int32_t indexVersion = stream.lists[9]->version;
    ASSERT_EQ(nullptr, virelenginetest::RunAsManaged(
                           [&]
                           {
                               VE::CanvasRenderer::AddUIVertexStream(stream[0], stream[1], stream[2], stream[3],
                                                                     stream[4], stream[5], stream[6], stream[7],
                                                                     stream[8]);
                           }));
    EXPECT_EQ(0, stream.lists[9]->size) << "adding leaves the indices alone";
    EXPECT_EQ(indexVersion, stream.lists[9]->version);
    ASSERT_EQ(nullptr, RunStream(&VE::CanvasRenderer::SplitUIVertexStreams, stream));
    // Each list ends with exactly three entries, one per vertex, although lists 1 to 8 were
    // already handed to the add call before.
    for (int list = 1; list < 10; ++list)
        ASSERT_EQ(3, stream.lists[list]->size) << list;
    // Vertex i was made with k = i + 1, so the last one has a position z of 5, a red byte of 3 and
    // a normal z of -3. The indices simply count up from 0.
    for (int i = 0; i < 3; ++i)
    {
        const float k = float(i + 1);
        EXPECT_EQ(k + 2.0f, (stream.At<VE::Vector3>(1, i).z));
        EXPECT_EQ(uint8_t(k), (stream.At<VE::Color32>(2, i).r));
        EXPECT_EQ(2.5f, (stream.At<VE::Vector2>(5, i).y));
        EXPECT_EQ(3.5f, (stream.At<VE::Vector2>(6, i).y));
        EXPECT_EQ(-k, (stream.At<VE::Vector3>(7, i).z));
        EXPECT_EQ(k, (stream.At<VE::Vector4>(8, i).x));
        EXPECT_EQ(i, (stream.At<int32_t>(9, i)));
    }

    // Re-created in index order: 2, 0, 2.
    stream.lists[9]->size = 0;
    // The size was set to 0 while the array stayed, so these entries overwrite the indices that
    // the split had written.
    for (int32_t index : {2, 0, 2})
        Append(stream, 9, index);
    // The vertex list is emptied too, so the three vertices counted below can only come from the
    // create call.
    stream.lists[0]->size = 0;
    ASSERT_EQ(nullptr, RunStream(&VE::CanvasRenderer::CreateUIVertexStream, stream));
    ASSERT_EQ(3, stream.lists[0]->size);
    // Index 2 picks the vertex made with k = 3 and index 0 the one with k = 1. Using 2 twice shows
    // that a vertex may be repeated.
    const float expected[] = {3.0f, 1.0f, 3.0f};
    // The five values come from five separate source lists, so each of those lists must have been
    // read at the same index.
    for (int k = 0; k < 3; ++k)
    {
        const VE::UIVertex& v = stream.At<VE::UIVertex>(0, k);
        EXPECT_EQ(expected[k], v.position.x) << k;
        EXPECT_EQ(-expected[k], v.normal.z) << k;
        EXPECT_EQ(uint8_t(expected[k]), v.color.r) << k;
        EXPECT_EQ(expected[k], v.uv3.x) << k;
        EXPECT_EQ(expected[k], v.tangent.x) << k;
    }
}

TEST_F(CanvasScriptTest, AStreamWithANullListOrAnIndexOutsideItsListsIsRefusedWholeWithArgumentException)
{
    Stream stream;
    for (float k : {1.0f, 2.0f})
        Append(stream, 0, Vertex(k));
    ASSERT_EQ(nullptr, RunStream(&VE::CanvasRenderer::SplitUIVertexStreams, stream));
    // Kept so that the length of the position list can be checked after all the refused calls.
    ManagedList* positions = stream.lists[1];
    // The split wrote the indices 0 and 1, so the list now reads 0, 1, 0, 2. The source lists have
    // two entries each, which makes the final 2 the first index out of range, after three that are
    // valid.
    for (int32_t index : {0, 2})
        Append(stream, 9, index);
    // One list shorter than the others: index 1 is within every list, 2 within none.
    const int32_t versionBefore = stream.lists[0]->version;
    OzmirtObject* beyond = RunStream(&VE::CanvasRenderer::CreateUIVertexStream, stream);
    EXPECT_EQ("System.ArgumentException", ClassNameOf(beyond));
    EXPECT_NE(std::string::npos, MessageOf(beyond).find("index 2")) << MessageOf(beyond);
    // An unchanged version shows that the valid indices in front of the bad one had no effect
    // either: the call is refused before the vertex list is touched.
    EXPECT_EQ(versionBefore, stream.lists[0]->version) << "nothing is written";
    stream.lists[9]->size = 0;
    // The lower bound: a single negative index is refused like one that is too large.
    Append(stream, 9, -1);
    EXPECT_EQ("System.ArgumentException", ClassNameOf(RunStream(&VE::CanvasRenderer::CreateUIVertexStream, stream)));

    // A null list in any place, for each of the three operations.
    for (int missing = 0; missing < 10; ++missing)
    {
        // Copies the ten pointers and not the lists. Clearing one pointer leaves the stream
        // intact, while a write by a refused call would reach the shared lists and show in the
        // size check at the end.
        Stream withHole = stream;
        withHole.lists[missing] = nullptr;
        // Stands in for the stream's own operator, which would take the header address of a null
        // list. Here the missing list is passed on as a real null.
        auto at = [&](int i) { return withHole.lists[i] != nullptr ? &withHole.lists[i]->header : nullptr; };
        // Operation 0 splits, 1 creates and 2 adds. Ten places with three operations, less the one
        // pair without an index list, make 29 calls.
        for (int operation = 0; operation < 3; ++operation)
        {
            if (operation == 2 && missing == 9)
                continue; // adding takes no index list
            OzmirtObject* raised = virelenginetest::RunAsManaged(
                [&]
                {
                    if (operation == 0)
                        VE::CanvasRenderer::SplitUIVertexStreams(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7),
                                                                 at(8), at(9));
                    else if (operation == 1)
                        VE::CanvasRenderer::CreateUIVertexStream(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7),
                                                                 at(8), at(9));
                    else
                        VE::CanvasRenderer::AddUIVertexStream(at(0), at(1), at(2), at(3), at(4), at(5), at(6), at(7),
                                                              at(8));
                });
            EXPECT_EQ("System.ArgumentException", ClassNameOf(raised)) << "list " << missing << ", op " << operation;
        }
    }
    EXPECT_EQ(2, positions->size) << "a refused split leaves the lists as they were";

    // A list of other records in a source's place.
    Stream mixed = stream;
    // List 2 holds Color32 records of 4 bytes, where a position takes 12.
    mixed.lists[1] = stream.lists[2];
    EXPECT_EQ("System.ArgumentException", ClassNameOf(RunStream(&VE::CanvasRenderer::CreateUIVertexStream, mixed)));
}
} // namespace
