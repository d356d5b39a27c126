// Renderers, sorting and the device's culling switch as scripts reach them: the shared materials
// slot by slot, the renderer's own copy made once on first use, the sorting order's sign, and the
// invert-culling switch set on the device in use.
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

// Calls the renderer bindings on a native MeshRenderer and compares the references they hand back
// with the managed sides of known materials. The fixture makes the renderer and remembers each
// tracked object by instance id, so that a test may delete one itself and the clean-up still
// works. The culling test needs no renderer: it reads the calls that a recording device has
// logged.
typedef OzmirtObject* Ref;

class RendererBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(
                               [](TypeRegistry& registry)
                               {
                                   // Each group is registered only when its type is not found, so
                                   // SetUp can run again before the next test on a registry that
                                   // already has them.
                                   if (registry.FindByPersistentId(Material::kPersistentTypeID) == nullptr)
                                       RegisterMaterialClasses(registry);
                                   if (registry.FindByPersistentId(MeshRenderer::kPersistentTypeID) == nullptr)
                                       RegisterRendererClasses(registry);
                               }));
        m_Renderer = Track(Object::Produce<MeshRenderer>(0, kMemBaseObject));
    }
    void TearDown() override
    {
        // Newest first, so materials go before the renderer that was tracked at the start. With
        // three ids the index runs 2, 1, 0, and with none the body is skipped, without the
        // unsigned index wrapping inside it. An id whose object is already deleted gives null and
        // is passed over.
        for (size_t i = m_Made.size(); i-- > 0;)
            if (Object* object = Object::IDToPointer(m_Made[i]))
                Object::Delete(object);
        BindingTest::TearDown();
    }
    template <typename T> T* Track(T* object)
    {
        if (object != nullptr)
            m_Made.push_back(object->GetInstanceID());
        return object;
    }
    Material* NewMaterial(const char* name)
    {
        Material* material = Track(Material::CreateFromCode());
        material->SetName(name);
        return material;
    }
    // The references of a script array of materials.
    static std::vector<Ref> Elements(OzmirtArray* array)
    {
        std::vector<Ref> elements;
        for (int i = 0; i < ManagedRuntime::GetArrayLength(array); ++i)
            elements.push_back(*static_cast<Ref*>(ManagedRuntime::GetArrayElementAddress(array, i, int(sizeof(Ref)))));
        return elements;
    }

    MeshRenderer* m_Renderer = nullptr;
    std::vector<int32_t> m_Made;
};

TEST_F(RendererBindingsTest, SharedMaterialsAreTheSlotsInOrderWithNullForAnEmptyOne)
{
    typedef Ref (*GetObject)(Ref);
    typedef OzmirtArray* (*GetArray)(Ref);
    GetObject shared = Resolve<GetObject>("VirelEngine.Renderer::get_sharedMaterial()");
    GetArray all = Resolve<GetArray>("VirelEngine.Renderer::get_sharedMaterials()");
    ASSERT_TRUE(shared && all);
    const Ref self = Managed(m_Renderer);

    // Starts as a non-null reference, so the null expected below has to come from the call.
    Ref first = self;
    OzmirtArray* none = nullptr;
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                first = shared(self);
                                none = all(self);
                            }));
    EXPECT_EQ(nullptr, first) << "no material slot";
    ASSERT_NE(nullptr, none);
    EXPECT_EQ(0, ManagedRuntime::GetArrayLength(none));

    Material* lane = NewMaterial("Lane");
    Material* gutter = NewMaterial("Gutter");
    Material* gone = NewMaterial("Gone");
    // Slot 0 holds Lane, slot 1 is never set, slot 2 names a material that is then deleted, and
    // slot 3 holds Gutter. The array must read Lane, null, null, Gutter: a dead material leaves a
    // gap, and the later ones keep their index.
    m_Renderer->SetMaterialCount(4);
    m_Renderer->SetMaterial(lane->GetInstanceID(), 0);
    m_Renderer->SetMaterial(gone->GetInstanceID(), 2);
    m_Renderer->SetMaterial(gutter->GetInstanceID(), 3);
    Object::Delete(gone);
    OzmirtArray* slots = nullptr;
    RunAsManaged(
        [&]
        {
            first = shared(self);
            slots = all(self);
        });
    EXPECT_EQ(Managed(lane), first);
    EXPECT_EQ((std::vector<Ref>{Managed(lane), nullptr, nullptr, Managed(gutter)}), Elements(slots));
}

TEST_F(RendererBindingsTest, TheRenderersOwnMaterialIsACopyMadeOnceAndPutInTheFirstSlot)
{
    typedef Ref (*GetObject)(Ref);
    GetObject own = Resolve<GetObject>("VirelEngine.Renderer::get_material()");
    GetObject shared = Resolve<GetObject>("VirelEngine.Renderer::get_sharedMaterial()");
    ASSERT_TRUE(own && shared);
    Material* lane = NewMaterial("Lane");
    m_Renderer->SetMaterialCount(1);
    m_Renderer->SetMaterial(lane->GetInstanceID(), 0);
    const Ref self = Managed(m_Renderer);

    Ref copy = nullptr, again = nullptr, sharedAfter = nullptr;
    bindingstest::LogRecord log; // outside play mode the copy is reported
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                copy = own(self);
                                again = own(self);
                                sharedAfter = shared(self);
                            }));
    Material* native = static_cast<Material*>(ManagedRuntime::GetCachedPtr(copy));
    ASSERT_NE(nullptr, native);
    // The binding made this copy, so it has to be handed to the fixture to be deleted with the
    // rest.
    Track(native);
    EXPECT_NE(lane, native);
    EXPECT_STREQ("Lane (Instance)", native->GetName());
    EXPECT_EQ(copy, again) << "made once";
    EXPECT_EQ(copy, sharedAfter) << "the copy takes the slot";
    // Still one slot: the copy has replaced Lane and was not added after it.
    EXPECT_EQ(1, m_Renderer->GetMaterialCount());
}

TEST_F(RendererBindingsTest, TheSortingOrderKeepsItsSign)
{
    typedef int32_t (*GetInt)(Ref);
    GetInt order = Resolve<GetInt>("VirelEngine.Renderer::get_sortingOrder()");
    ASSERT_NE(nullptr, order);
    // The ends of the 16-bit range and the values around the sign. Widened without its sign, -1
    // would read 65535 and -32768 would read 32768.
    for (int16_t value : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(32767)})
    {
        m_Renderer->SetSortingLayerAndOrder(0, value);
        // Starts at 1, which is none of the values tried, so a result that was not written fails.
        int32_t read = 1;
        RunAsManaged([&] { read = order(Managed(m_Renderer)); });
        EXPECT_EQ(int32_t(value), read);
    }
}

TEST_F(RendererBindingsTest, InvertCullingSetsTheSwitchOfTheDeviceInUse)
{
    typedef void (*SetBool)(bool);
    SetBool invert = Resolve<SetBool>("VirelEngine.GL::set_invertCulling(System.Boolean)");
    ASSERT_NE(nullptr, invert);
    // Runs before a device is set, to show that the call then returns without an exception.
    EXPECT_EQ(Raised{}, RunAsManaged([&] { invert(true); })) << "no device: nothing to set";

    RecordingGfxDevice device;
    SetGfxDevice(&device);
    const int kSetUserBackfaceModeSlot = 24;
    RunAsManaged(
        [&]
        {
            invert(true);
            invert(false);
        });
    // The records belong to the device's log, so they are read while the device is in scope. The
    // switch arrives as an unsigned number, 1 for true and then 0 for false.
    const std::vector<const GfxCallRecord*> calls = device.GetLog().Calls(kSetUserBackfaceModeSlot);
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(1u, calls[0]->arguments[0].unsignedValue);
    EXPECT_EQ(0u, calls[1]->arguments[0].unsignedValue);
    // The device is a local, so the global pointer to it is cleared before it goes.
    SetGfxDevice(nullptr);
}
} // namespace
