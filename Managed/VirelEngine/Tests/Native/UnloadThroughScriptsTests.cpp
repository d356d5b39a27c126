// The unloader on the real engine's script classes: what a script component's field or a script
// class's static field holds is kept, through the managed heap with the trace-scripts flag and
// through the component's stored fields without it.
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/SceneObjects.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/Testing/UnloadKeeper.h"
#include "Runtime/Player/UnloadUnusedAssets.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/TextAsset.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace
{
// The C++ view of an instance of the script class declared below. The base has to come first so
// that a pointer to the instance is also a pointer to its MonoBehaviour part.
struct Holder
{
    VirelEngine::MonoBehaviour base;
    VirelEngine::Object* held;
};
// The layout of the class's static data block, which is separate from the instances.
struct HolderStatics
{
    VirelEngine::Object* kept;
};

// Declares the script class once and returns it from then on. Sizes and offsets are taken from the
// two structs, so a write through Holder or HolderStatics lands in the very field the runtime
// knows about.
OzmirtClass* HolderClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class != nullptr)
        return s_Class;
    OzmirtImage* image = ozmirt_image_create("UnloadScriptTests.dll");
    s_Class =
        ozmirt::DeclareClass(image, "Tests", "Holder", VirelEngine::MonoBehaviour::s_Class, int32_t(sizeof(Holder)));
    ozmirt::AddField(s_Class, "held", ozmirt::TypeOf(VirelEngine::Object::s_Class), int32_t(offsetof(Holder, held)));
    ozmirt::SetStaticDataSize(s_Class, int32_t(sizeof(HolderStatics)));
    // This offset counts from the start of the static data, not from an instance; the static
    // attribute marks the difference.
    ozmirt::AddField(s_Class, "kept", ozmirt::TypeOf(VirelEngine::Object::s_Class),
                     int32_t(offsetof(HolderStatics, kept)), kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    return s_Class;
}

class UnloadThroughScripts : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        // What the bindings' set-up made is kept too.
        m_Keeper.emplace();
    }
    void TearDown() override
    {
        // The keeper is dropped before the base tear-down runs. The static field is cleared
        // because the class outlives the test and would carry a pointer into the next one.
        m_Keeper.reset();
        static_cast<HolderStatics*>(ozmirt_class_get_static_data(HolderClass()))->kept = nullptr;
        // Ids are stored instead of pointers because an unload may already have deleted the
        // object; its id then gives null and is skipped.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        NativeBindingsTest::TearDown();
    }
    // Mode 1 traces the scripts and mode 0 does not. The capture is a named local so that it lasts
    // until the unload has finished.
    static void Unload(int mode)
    {
        ConsoleCapture quiet;
        UnloadUnusedAssets(mode);
    }
    // With an owner the behaviour becomes a component of it; without one its id is noted for
    // TearDown. The class is set before the instance is fetched, and the cast holds because
    // HolderClass is declared with Holder's layout. Callers check the result for null.
    Holder* MakeHolder(GameObject* owner)
    {
        MonoBehaviour* behaviour = Object::Produce<MonoBehaviour>();
        if (owner != nullptr)
            owner->AddComponentInternal(behaviour);
        else
            m_Made.push_back(behaviour->GetInstanceID());
        behaviour->SetClass(HolderClass());
        return reinterpret_cast<Holder*>(behaviour->GetInstance());
    }
    TextAsset* MakeAsset()
    {
        TextAsset* asset = Object::Produce<TextAsset>();
        m_Made.push_back(asset->GetInstanceID());
        return asset;
    }
    static VirelEngine::Object* ManagedOf(Object* object)
    {
        return reinterpret_cast<VirelEngine::Object*>(ManagedRuntime::GetOrCreateManagedObject(object));
    }

    // Optional so that it can be created after the base set-up and released before the base
    // tear-down.
    std::optional<UnloadKeeper> m_Keeper;
    std::vector<int32_t> m_Made;
};
} // namespace

TEST_F(UnloadThroughScripts, AScriptFieldKeepsItsObjectWithAndWithoutTracingScripts)
{
    Holder* holder = MakeHolder(MakeGameObject("holder"));
    ASSERT_NE(nullptr, holder);
    TextAsset* asset = MakeAsset();
    // Taken before unloading, since the asset must not be read once it may have been deleted.
    const int32_t id = asset->GetInstanceID();
    holder->held = ManagedOf(asset);
    for (int mode : {1, 0})
    {
        SCOPED_TRACE(mode);
        Unload(mode);
        EXPECT_EQ(asset, Object::IDToPointer(id));
    }
    // With the field empty the same asset has to go, which shows that the field was what kept it.
    holder->held = nullptr;
    Unload(1);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

TEST_F(UnloadThroughScripts, AStaticFieldOfAScriptClassKeepsItsObjectWhenScriptsAreTraced)
{
    HolderClass();
    TextAsset* asset = MakeAsset();
    const int32_t id = asset->GetInstanceID();
    ozmirt::EnsureClassInitialized(HolderClass());
    static_cast<HolderStatics*>(ozmirt_class_get_static_data(HolderClass()))->kept = ManagedOf(asset);
    Unload(1);
    EXPECT_EQ(asset, Object::IDToPointer(id));
    // Clearing the field and unloading again shows that the static reference was what kept the
    // asset in the first unload.
    static_cast<HolderStatics*>(ozmirt_class_get_static_data(HolderClass()))->kept = nullptr;
    Unload(1);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

// A reference counts only if its holder is itself reachable. The loose script object holds the
// asset, but nothing holds the script object, so one unload removes both.
TEST_F(UnloadThroughScripts, AScriptObjectWithoutAGameObjectThatNothingHoldsGoes)
{
    Holder* loose = MakeHolder(nullptr);
    ASSERT_NE(nullptr, loose);
    // The id is read through the wrapper's native pointer while the object still exists.
    const int32_t id = static_cast<Object*>(loose->base.m_NativeObject)->GetInstanceID();
    TextAsset* asset = MakeAsset();
    const int32_t assetId = asset->GetInstanceID();
    loose->held = ManagedOf(asset);
    Unload(1);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_EQ(nullptr, Object::IDToPointer(assetId));
}

namespace
{
// Counts OnDisable calls; it is global because the method is a free function with no state of its
// own.
int s_Disabled = 0;
void NoteDisabled(OzmirtObject*)
{
    ++s_Disabled;
}
} // namespace

TEST_F(UnloadThroughScripts, AnUnusedScriptObjectHearsItsUnloadBeforeItGoes)
{
    static OzmirtClass* s_Note = nullptr;
    if (s_Note == nullptr)
    {
        OzmirtClass* scriptable = virelenginetest::CoreClass("VirelEngine", "ScriptableObject");
        ASSERT_NE(nullptr, scriptable);
        OzmirtImage* image = ozmirt_image_create("UnloadNoteTests.dll");
        // Takes the size of its base class because it adds no fields.
        s_Note = ozmirt::DeclareClass(image, "Tests", "Note", scriptable, ozmirt_class_instance_size(scriptable));
        ozmirt::AddInstanceMethod<&NoteDisabled>(s_Note, "OnDisable");
    }
    MonoBehaviour* note = Object::Produce<MonoBehaviour>();
    m_Made.push_back(note->GetInstanceID());
    note->SetClass(s_Note);
    ASSERT_NE(nullptr, note->GetInstance());
    const int32_t id = note->GetInstanceID();
    // Reset right before the unload, so a call made during set-up is not counted. The check for
    // exactly 1 also fails if the object is notified twice.
    s_Disabled = 0;
    Unload(1);
    EXPECT_EQ(1, s_Disabled);
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}
