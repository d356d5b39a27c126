/*
 * Drives CanvasGraphicIndex, which keeps a set of graphics for each canvas, through its managed
 * methods and checks order, count and removal. A canvas here is a managed object pointing at a
 * FakeNative block that holds an instance id, and a test destroys it by clearing m_NativeObject.
 * The index outlives a single test, so TearDown kills the canvases and expects a count of zero.
 */
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasGraphicIndex.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/CoreGraphics/CanvasVisual.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Managed/VirelEngine/UIModule.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

using namespace virelenginetest;
using VirelEngineUI::CanvasGraphicIndex;
using VirelEngineUI::ListBackedSet;

namespace
{
// FakeNative writes the id here and InstanceIdOffset reports the same place, so the two have to
// agree. The four bytes from 8 to 11 fit in the block of 16.
constexpr int32_t kInstanceIdOffset = 8;

int32_t InstanceIdOffset()
{
    return kInstanceIdOffset;
}

// A native object as far as the script side reads it: its instance id at the offset.
struct FakeNative
{
    std::array<char, 16> bytes{};
    explicit FakeNative(int32_t id) { std::memcpy(bytes.data() + kInstanceIdOffset, &id, sizeof(id)); }
};

class CanvasGraphicIndexTest : public testing::Test
{
protected:
    void SetUp() override
    {
        AddStandIns(
            {{"VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject()", StandInFunction<&InstanceIdOffset>()}});
        // The script side caches the offset in a static. It must be unset (-1) or already this
        // one, or ids would be read from the wrong bytes of a FakeNative.
        const int32_t resolved = VirelEngine::Object::s_InstanceIdOffset.load();
        ASSERT_TRUE(resolved == -1 || resolved == kInstanceIdOffset) << resolved;
        // Declared once and kept in a static, since the fixture is made anew for each test while
        // the runtime's classes stay.
        if (s_GraphicClass == nullptr)
            s_GraphicClass =
                ozmirt::DeclareClass(ozmirt_image_create("CanvasGraphicIndexTests.dll"), "UITests", "IndexedGraphic",
                                     CanvasGraphicIndex::s_GraphicClass, sizeof(VirelEngineUI::CanvasVisual));
        ASSERT_NE(nullptr, s_GraphicClass);
    }
    // The order matters: the canvases die first, the count then has to leave them out, and the
    // handles go last because the loop writes through the raw canvas pointers.
    void TearDown() override
    {
        // Canvases the test left behind die, so the next test starts with an empty index.
        for (VirelEngine::Canvas* canvas : m_Canvases)
            canvas->m_NativeObject = nullptr;
        EXPECT_EQ(0, Count());
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }
    // Roots the object with a GC handle until TearDown. The cast is unchecked, so T has to match
    // the class the object was made from.
    template <typename T> T* Keep(OzmirtObject* object)
    {
        m_Handles.push_back(ozmirt_gchandle_new(object, 0));
        return reinterpret_cast<T*>(object);
    }
    VirelEngine::Canvas* NewCanvas()
    {
        auto* canvas = Keep<VirelEngine::Canvas>(ozmirt_object_new(VirelEngine::Canvas::s_Class));
        // Ids run from 100 within a test: 100 for the first canvas, 101 for the second. The block
        // is held by unique_ptr so that its address, which the canvas keeps, stays put when the
        // vector grows.
        m_Natives.push_back(std::make_unique<FakeNative>(int32_t(m_Natives.size()) + 100));
        canvas->m_NativeObject = m_Natives.back().get();
        m_Canvases.push_back(canvas);
        return canvas;
    }
    OzmirtObject* NewGraphic() { return Keep<OzmirtObject>(ozmirt_object_new(s_GraphicClass)); }
    static void Register(VirelEngine::Canvas* canvas, OzmirtObject* graphic)
    {
        OzmirtObject* raised =
            Call(CanvasGraphicIndex::s_Class, "RegisterGraphic", nullptr, {canvas, graphic}).exception;
        ASSERT_EQ(nullptr, raised) << ClassNameOf(raised) << ": " << MessageOf(raised);
    }
    static void Unregister(VirelEngine::Canvas* canvas, OzmirtObject* graphic)
    {
        ASSERT_EQ(nullptr,
                  Call(CanvasGraphicIndex::s_Class, "UnregisterGraphic", nullptr, {canvas, graphic}).exception);
    }
    // Hands back the managed object itself, so a test can compare identity as well as contents.
    static ListBackedSet* GraphicsFor(VirelEngine::Canvas* canvas)
    {
        CallResult result = Call(CanvasGraphicIndex::s_Class, "GetGraphicsForCanvas", nullptr, {canvas});
        EXPECT_EQ(nullptr, result.exception);
        return reinterpret_cast<ListBackedSet*>(result.reference);
    }
    static std::vector<OzmirtObject*> Items(ListBackedSet* set)
    {
        std::vector<OzmirtObject*> items;
        // GetCount and GetItem are called directly rather than through Call, so RunAsManaged has
        // to catch a managed exception and return it for the check.
        EXPECT_EQ(nullptr, RunAsManaged(
                               [&]
                               {
                                   for (int32_t i = 0; i < ListBackedSet::GetCount(set); ++i)
                                       items.push_back(ListBackedSet::GetItem(set, i));
                               }));
        return items;
    }
    static int32_t Count() { return Call(CanvasGraphicIndex::s_Class, "get_canvasCount", nullptr).AsInt32(); }

    static inline OzmirtClass* s_GraphicClass = nullptr;
    std::vector<uint32_t> m_Handles;
    std::vector<std::unique_ptr<FakeNative>> m_Natives;
    std::vector<VirelEngine::Canvas*> m_Canvases;
};

// Adding a, b, a, c gives a, b, c, because the second a is ignored and keeps its first place.
// Removing a from index 0 moves c there and gives c, b, so the order of registration does not
// survive a removal. The other canvas holds b independently.
TEST_F(CanvasGraphicIndexTest, KeepsEachGraphicOncePerCanvasAndReordersOnRemoval)
{
    VirelEngine::Canvas* canvas = NewCanvas();
    VirelEngine::Canvas* other = NewCanvas();
    OzmirtObject* a = NewGraphic();
    OzmirtObject* b = NewGraphic();
    OzmirtObject* c = NewGraphic();
    Register(canvas, a);
    Register(canvas, b);
    Register(canvas, a);
    Register(canvas, c);
    Register(other, b);
    EXPECT_EQ((std::vector<OzmirtObject*>{a, b, c}), Items(GraphicsFor(canvas)));
    EXPECT_EQ((std::vector<OzmirtObject*>{b}), Items(GraphicsFor(other)));
    // The last graphic moves into the freed place.
    Unregister(canvas, a);
    EXPECT_EQ((std::vector<OzmirtObject*>{c, b}), Items(GraphicsFor(canvas)));
    // A graphic that is not there, and a null one, change nothing.
    Unregister(canvas, a);
    Unregister(canvas, nullptr);
    EXPECT_EQ((std::vector<OzmirtObject*>{c, b}), Items(GraphicsFor(canvas)));
    EXPECT_EQ(2, Count());
}

TEST_F(CanvasGraphicIndexTest, TheLastGraphicLeavingRemovesTheCanvasAndLeavesTheSharedEmptyList)
{
    VirelEngine::Canvas* canvas = NewCanvas();
    VirelEngine::Canvas* never = NewCanvas();
    OzmirtObject* graphic = NewGraphic();
    // A canvas without graphics yields a shared empty set, not null. Its pointer is kept to
    // recognise the same object later.
    ListBackedSet* empty = GraphicsFor(never);
    ASSERT_NE(nullptr, empty);
    EXPECT_TRUE(Items(empty).empty());
    Register(canvas, graphic);
    ListBackedSet* stored = GraphicsFor(canvas);
    // Registering made a set of the canvas's own; writing into the shared one would show the
    // graphic on canvases that have none.
    EXPECT_NE(empty, stored);
    EXPECT_EQ(stored, GraphicsFor(canvas)) << "the stored set itself, not a copy";
    Unregister(canvas, graphic);
    EXPECT_EQ(0, Count());
    EXPECT_EQ(empty, GraphicsFor(canvas));
}

// Neither a null nor a destroyed canvas raises: the helpers check for an exception on each call.
// Registering on them adds no entry, and looking them up gives an empty set.
TEST_F(CanvasGraphicIndexTest, NullAndDestroyedCanvasesAreIgnored)
{
    VirelEngine::Canvas* dead = NewCanvas();
    dead->m_NativeObject = nullptr;
    OzmirtObject* graphic = NewGraphic();
    Register(nullptr, graphic);
    Register(dead, graphic);
    EXPECT_EQ(0, Count());
    Unregister(nullptr, graphic);
    Unregister(dead, graphic);
    EXPECT_TRUE(Items(GraphicsFor(nullptr)).empty());
    EXPECT_TRUE(Items(GraphicsFor(dead)).empty());
}

TEST_F(CanvasGraphicIndexTest, ACanvasDestroyedWithGraphicsStillRegisteredLeavesTheIndex)
{
    VirelEngine::Canvas* doomed = NewCanvas();
    VirelEngine::Canvas* kept = NewCanvas();
    OzmirtObject* a = NewGraphic();
    OzmirtObject* b = NewGraphic();
    Register(doomed, a);
    Register(kept, b);
    ASSERT_EQ(2, Count());
    doomed->m_NativeObject = nullptr;
    // Looking up another canvas drops the dead entry and keeps the live one.
    EXPECT_EQ((std::vector<OzmirtObject*>{b}), Items(GraphicsFor(kept)));
    EXPECT_EQ(1, Count());
    // Many canvases dying and coming: the entries follow the live ones.
    std::vector<VirelEngine::Canvas*> canvases;
    for (int i = 0; i < 9; ++i)
    {
        canvases.push_back(NewCanvas());
        Register(canvases.back(), a);
    }
    // Indices 0, 2, 4, 6 and 8 die, which leaves four of the nine; with the kept canvas from above
    // the count is 5.
    for (int i = 0; i < 9; i += 2)
        canvases[size_t(i)]->m_NativeObject = nullptr;
    EXPECT_EQ(5, Count());
    // Dropping the dead entries must not break the lookup of the survivors, so each is asked for
    // its own set again.
    for (int i = 1; i < 9; i += 2)
        EXPECT_EQ((std::vector<OzmirtObject*>{a}), Items(GraphicsFor(canvases[size_t(i)])));
}
} // namespace
