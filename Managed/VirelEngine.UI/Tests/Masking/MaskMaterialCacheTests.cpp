#include "Managed/VirelEngine.UI/Masking/MaskMaterialCache.h"

#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Managed/VirelEngine.UI/Tests/ScriptLogRecorder.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace virelenginetest;
using VirelEngine::Material;
using VirelEngineUI::MaskMaterialCache;

namespace
{
// The engine's side of a material, stood in: the property names its shader has, the integers
// set on it, its keywords, name and hide flags. A copy takes its source's shader properties.
struct FakeMaterial
{
    // HasProperty answers from this set, so a test gives a material a lesser shader simply by
    // leaving a name out.
    std::set<std::string> shaderProperties;
    // Keyed by property name rather than id, since ids depend on the order in which names were
    // first asked for.
    std::map<std::string, int32_t> ints;
    std::set<std::string> keywords;
    std::string name;
    int32_t hideFlags = 0;
    const FakeMaterial* source = nullptr;
};

// Holding the records by pointer keeps their addresses fixed while the vector grows. None is
// erased here, so source and m_NativeObject pointers stay valid even after a material is
// destroyed.
std::vector<std::unique_ptr<FakeMaterial>> s_Natives;
// The index of a name is its id. The list is not cleared between tests, so an id obtained in an
// earlier test still names the same property.
std::vector<std::string> s_PropertyNames;
int s_Destroyed = 0;

FakeMaterial* Native(VirelEngine::Object* object)
{
    // Gives null for a material whose native side has been cleared; the object itself must not be
    // null.
    return static_cast<FakeMaterial*>(object->m_NativeObject);
}

int32_t PropertyToID(OzmirtString* name)
{
    // A known name gets its old id back and a new one is appended: the first name asked for gets
    // 0, the second 1, and asking for the first again gives 0.
    const std::string text = Utf8(name);
    for (size_t i = 0; i < s_PropertyNames.size(); ++i)
        if (s_PropertyNames[i] == text)
            return int32_t(i);
    s_PropertyNames.push_back(text);
    return int32_t(s_PropertyNames.size() - 1);
}

void CreateWithMaterial(Material* self, Material* source)
{
    s_Natives.push_back(std::make_unique<FakeMaterial>());
    FakeMaterial* copy = s_Natives.back().get();
    // Integers, keywords and hide flags are not copied, so whatever a test finds there on a copy
    // was set after its creation.
    copy->shaderProperties = Native(source)->shaderProperties;
    copy->name = Native(source)->name;
    copy->source = Native(source);
    self->m_NativeObject = copy;
}
bool HasProperty(Material* self, int32_t id)
{
    // The id indexes the list directly, so it must be one that PropertyToID gave out.
    return Native(self)->shaderProperties.count(s_PropertyNames[size_t(id)]) != 0;
}
void SetInt(Material* self, int32_t id, int32_t value)
{
    // Stores the value without asking whether the shader has the property. A write to a missing
    // one would therefore show up in ints.
    Native(self)->ints[s_PropertyNames[size_t(id)]] = value;
}
void EnableKeyword(Material* self, OzmirtString* keyword)
{
    Native(self)->keywords.insert(Utf8(keyword));
}
void DisableKeyword(Material* self, OzmirtString* keyword)
{
    Native(self)->keywords.erase(Utf8(keyword));
}
OzmirtString* GetName(VirelEngine::Object* self)
{
    return ozmirt_string_new(Native(self)->name.c_str());
}
void SetName(VirelEngine::Object* self, OzmirtString* name)
{
    Native(self)->name = Utf8(name);
}
void SetHideFlags(VirelEngine::Object* self, int32_t flags)
{
    Native(self)->hideFlags = flags;
}
void Destroy(VirelEngine::Object* object, float)
{
    // Clearing the native pointer is what turns Object::IsTrue false for the material. The record
    // stays in s_Natives, and the delay argument is ignored.
    ++s_Destroyed;
    object->m_NativeObject = nullptr;
}
bool IsFalse()
{
    // With this as get_isEditor and IsTrue as get_isPlaying, the code under test sees a running
    // player rather than the editor.
    return false;
}
bool IsTrue()
{
    return true;
}

class MaskMaterialCacheTest : public testing::Test
{
protected:
    void SetUp() override
    {
        uitest::StartLogRecording();
        AddStandIns({
            {"VirelEngine.Shader::PropertyToID(System.String)", StandInFunction<&PropertyToID>()},
            {"VirelEngine.Material::Internal_CreateWithMaterial(VirelEngine.Material,VirelEngine.Material)",
             StandInFunction<&CreateWithMaterial>()},
            {"VirelEngine.Material::HasProperty(System.Int32)", StandInFunction<&HasProperty>()},
            {"VirelEngine.Material::SetIntImpl(System.Int32,System.Int32)", StandInFunction<&SetInt>()},
            {"VirelEngine.Material::EnableKeyword(System.String)", StandInFunction<&EnableKeyword>()},
            {"VirelEngine.Material::DisableKeyword(System.String)", StandInFunction<&DisableKeyword>()},
            {"VirelEngine.Object::get_name()", StandInFunction<&GetName>()},
            {"VirelEngine.Object::set_name(System.String)", StandInFunction<&SetName>()},
            {"VirelEngine.Object::set_hideFlags(VirelEngine.HideFlags)", StandInFunction<&SetHideFlags>()},
            {"VirelEngine.Object::Destroy(VirelEngine.Object,System.Single)", StandInFunction<&Destroy>()},
            {"VirelEngine.Application::get_isEditor()", StandInFunction<&IsFalse>()},
            {"VirelEngine.Application::get_isPlaying()", StandInFunction<&IsTrue>()},
        });
        ASSERT_EQ(nullptr, Call(MaskMaterialCache::s_Class, "ReleaseAll", nullptr).exception);
        s_Destroyed = 0;
        uitest::LoggedTypes().clear();
        uitest::LoggedContexts().clear();
    }
    // Runs before the fixture's destructor frees the handles, so the base materials are still held
    // while the cache lets go of its copies.
    void TearDown() override { Call(MaskMaterialCache::s_Class, "ReleaseAll", nullptr); }

    // A base material whose shader has the given properties (the UI shader's when none given).
    Material* Base(const char* name, std::set<std::string> properties = UIShaderProperties())
    {
        s_Natives.push_back(std::make_unique<FakeMaterial>());
        s_Natives.back()->shaderProperties = std::move(properties);
        s_Natives.back()->name = name;
        auto* material = reinterpret_cast<Material*>(ozmirt_object_new(Material::s_Class));
        // The native side is attached by hand, as a base does not come from CreateWithMaterial.
        // Its source stays null.
        material->m_NativeObject = s_Natives.back().get();
        m_Handles.push_back(ozmirt_gchandle_new(&material->header, 0));
        return material;
    }
    static std::set<std::string> UIShaderProperties()
    {
        std::set<std::string> properties(std::begin(VirelEngineUI::kStencilProperties),
                                         std::end(VirelEngineUI::kStencilProperties));
        // Added separately because the stencil list does not hold it; the test of a shader without
        // the alpha-clip float relies on that.
        properties.insert(VirelEngineUI::kAlphaClipProperty);
        return properties;
    }

    Material* Acquire(Material* base, int32_t id, int32_t op, int32_t comp, int32_t colorMask, int32_t readMask = 255,
                      int32_t writeMask = 255)
    {
        // The overload is picked by its count of seven parameters. The integers go in by address
        // and the material as the reference itself.
        CallResult result = Call(FindMethod(MaskMaterialCache::s_Class, "Acquire", 7), nullptr,
                                 {base, &id, &op, &comp, &colorMask, &readMask, &writeMask});
        EXPECT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        return reinterpret_cast<Material*>(result.reference);
    }
    void Release(Material* material)
    {
        EXPECT_EQ(nullptr, Call(MaskMaterialCache::s_Class, "Release", nullptr, {material}).exception);
    }
    static int32_t EntryCount() { return MaskMaterialCache::Entries()->size; }

    ~MaskMaterialCacheTest() override
    {
        for (uint32_t handle : m_Handles)
            ozmirt_gchandle_free(handle);
    }
    std::vector<uint32_t> m_Handles;
};

TEST_F(MaskMaterialCacheTest, ACopyCarriesTheStencilSettingsHiddenAndNamed)
{
    Material* base = Base("Panel");
    Material* copy = Acquire(base, 3, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 3, 0);
    // These two must stop the test on failure, since the lines below read the native record of
    // what should be a separate copy.
    ASSERT_NE(nullptr, copy);
    ASSERT_NE(base, copy);
    FakeMaterial* native = Native(copy);
    EXPECT_EQ(Native(base), native->source);
    EXPECT_EQ(61, native->hideFlags);
    // Comparing the whole map also catches an integer that was set without being expected. The
    // alpha clip is 0 here because the operation is keep and the write mask is 0.
    const std::map<std::string, int32_t> expected = {
        {"_Stencil", 3},          {"_StencilOp", 0},  {"_StencilComp", 3},    {"_StencilReadMask", 3},
        {"_StencilWriteMask", 0}, {"_ColorMask", 15}, {"_UseUIAlphaClip", 0},
    };
    EXPECT_EQ(expected, native->ints);
    EXPECT_TRUE(native->keywords.empty());
    EXPECT_NE(std::string::npos, native->name.find("Panel")) << native->name;
    // The settings come before the base's name. If the id text were missing, find would give npos,
    // the largest value, and the comparison would fail as well.
    EXPECT_LT(native->name.find("Id:3"), native->name.find("Panel")) << native->name;
    EXPECT_EQ(1, EntryCount());
    EXPECT_EQ(0, uitest::CountLogged(2));
}

TEST_F(MaskMaterialCacheTest, TheAlphaClipFollowsAWritingOperationWithAWriteMask)
{
    struct Case
    {
        int32_t operation;
        int32_t writeMask;
        bool clips;
    };
    // Clipping needs both an operation other than keep and a write mask other than 0: replace with
    // mask 0 does not clip, replace with mask 1 does.
    const Case cases[] = {{VirelEngineUI::kStencilOpKeep, 255, false},
                          {VirelEngineUI::kStencilOpReplace, 0, false},
                          {VirelEngineUI::kStencilOpReplace, 1, true},
                          {VirelEngineUI::kStencilOpZero, 255, true}};
    Material* base = Base("Panel");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "operation " << c.operation << ", write mask " << c.writeMask);
        // The cases differ in operation or write mask, so each gets a copy of its own rather than
        // one made by an earlier case.
        Material* copy = Acquire(base, 1, c.operation, VirelEngineUI::kCompareAlways, 15, 255, c.writeMask);
        ASSERT_NE(base, copy);
        EXPECT_EQ(c.clips ? 1 : 0, Native(copy)->ints["_UseUIAlphaClip"]);
        EXPECT_EQ(c.clips, Native(copy)->keywords.count(VirelEngineUI::kAlphaClipKeyword) == 1);
        EXPECT_NE(std::string::npos, Native(copy)->name.find(c.clips ? "True" : "False")) << Native(copy)->name;
    }
    // A shader without the alpha-clip float still gets the keyword.
    Material* plain =
        Base("Plain", {std::begin(VirelEngineUI::kStencilProperties), std::end(VirelEngineUI::kStencilProperties)});
    Material* copy = Acquire(plain, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways, 0);
    ASSERT_NE(plain, copy);
    EXPECT_EQ(0u, Native(copy)->ints.count("_UseUIAlphaClip"));
    EXPECT_EQ(1u, Native(copy)->keywords.count(VirelEngineUI::kAlphaClipKeyword));
}

TEST_F(MaskMaterialCacheTest, EqualSettingsShareOneCopyUntilTheLastRelease)
{
    Material* base = Base("Panel");
    Material* first = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    Material* second = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(1, EntryCount());

    // Any setting that differs, or another base, makes another copy.
    Material* other = Base("Other");
    // Each entry changes one thing against the first request, in this order: id, operation,
    // comparison, colour mask, read mask, write mask and base. A setting left out of the cache's
    // comparison would return the first copy.
    const std::vector<Material*> distinct = {
        Acquire(base, 2, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0),
        Acquire(base, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareEqual, 15, 1, 0),
        Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareAlways, 15, 1, 0),
        Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 0, 1, 0),
        Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 3, 0),
        Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 1),
        Acquire(other, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0),
    };
    // One shared copy for the first two requests and seven distinct ones.
    EXPECT_EQ(8, EntryCount());
    for (Material* copy : distinct)
        EXPECT_NE(first, copy);

    // Two acquisitions gave the copy two holders. The first release leaves one, and the second one
    // destroys the copy and takes its entry out, so eight entries become seven.
    Release(first);
    EXPECT_TRUE(VirelEngine::Object::IsTrue(first));
    EXPECT_EQ(0, s_Destroyed);
    Release(first);
    EXPECT_FALSE(VirelEngine::Object::IsTrue(first));
    EXPECT_EQ(1, s_Destroyed);
    EXPECT_EQ(7, EntryCount());
    // Released again once gone: ignored.
    Release(first);
    EXPECT_EQ(1, s_Destroyed);
    EXPECT_EQ(7, EntryCount());

    // A new acquisition with those settings makes a fresh copy.
    Material* again = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    EXPECT_NE(first, again);
    EXPECT_TRUE(VirelEngine::Object::IsTrue(again));
}

TEST_F(MaskMaterialCacheTest, ACopyDestroyedOutsideTheCacheIsReplacedByAFreshOne)
{
    Material* base = Base("Panel");
    Material* first = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    // A second holder of the first copy, so that two releases of it are still owed once it has
    // died.
    Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    Material* other = Acquire(base, 2, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 3, 0);
    ASSERT_EQ(2, EntryCount());
    // Done without Destroy, so the cache is not told: its entry stays and s_Destroyed does not
    // move. It has to notice by finding the material dead.
    first->m_NativeObject = nullptr; // destroyed by a scene unload, say

    Material* fresh = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15, 1, 0);
    ASSERT_NE(nullptr, fresh);
    EXPECT_NE(first, fresh);
    EXPECT_TRUE(VirelEngine::Object::IsTrue(fresh));
    EXPECT_EQ(1, Native(fresh)->ints["_Stencil"]);
    EXPECT_EQ(2, EntryCount()) << "the dead entry went, the fresh one came";
    // The fresh copy is counted on its own: the dead one's holders releasing it change nothing.
    Release(first);
    Release(first);
    EXPECT_TRUE(VirelEngine::Object::IsTrue(fresh));
    // A single release ends the fresh copy, so its count began at one and did not take over the
    // two of the dead entry.
    Release(fresh);
    EXPECT_FALSE(VirelEngine::Object::IsTrue(fresh));
    EXPECT_EQ(1, EntryCount());
    EXPECT_TRUE(VirelEngine::Object::IsTrue(other));
}

TEST_F(MaskMaterialCacheTest, NoStencilWorkOrNoBaseReturnsTheBaseAndMakesNothing)
{
    Material* base = Base("Panel");
    // Id 0 with keep, compare always and colour mask 15 asks for nothing that the base does not do
    // already.
    EXPECT_EQ(base, Acquire(base, 0, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareAlways, 15));
    // An id below zero gives the base back even with a writing operation.
    EXPECT_EQ(base, Acquire(base, -2, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways, 15));
    EXPECT_EQ(nullptr, Acquire(nullptr, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways, 0));
    Material* dead = Base("Dead");
    // A base whose native side is gone is handed back as the same pointer, not turned into null,
    // and it makes no entry.
    dead->m_NativeObject = nullptr;
    EXPECT_EQ(dead, Acquire(dead, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways, 0));
    EXPECT_EQ(0, EntryCount());
    // Releasing the base handed back, or null, changes nothing.
    Release(base);
    Release(nullptr);
    EXPECT_TRUE(VirelEngine::Object::IsTrue(base));
    EXPECT_EQ(0, s_Destroyed);

    // An invisible mask graphic (id 0, no colour) does need a copy.
    Material* invisible = Acquire(base, 0, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareAlways, 0);
    EXPECT_NE(base, invisible);
    EXPECT_EQ(0, Native(invisible)->ints["_ColorMask"]);
    EXPECT_EQ(1, EntryCount());
}

TEST_F(MaskMaterialCacheTest, AShaderWithoutTheStencilPropertiesWarnsOncePerCallAndKeepsTheBase)
{
    // Each pass takes one property away and leaves the others, which shows that every name in the
    // list is required on its own.
    for (const char* missing : VirelEngineUI::kStencilProperties)
    {
        SCOPED_TRACE(missing);
        std::set<std::string> properties = UIShaderProperties();
        properties.erase(missing);
        Material* base = Base("Lit", properties);
        // Cleared in each pass, so the two warnings counted below belong to this missing property.
        uitest::LoggedTypes().clear();
        uitest::LoggedContexts().clear();
        EXPECT_EQ(base, Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15));
        EXPECT_EQ(base, Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15));
        EXPECT_EQ(2, uitest::CountLogged(2));
        // The total equals the number of warnings, so nothing of another log type was written.
        EXPECT_EQ(2u, uitest::LoggedTypes().size());
        ASSERT_FALSE(uitest::LoggedContexts().empty());
        EXPECT_EQ(base, uitest::LoggedContexts()[0]);
    }
    EXPECT_EQ(0, EntryCount());
}

TEST_F(MaskMaterialCacheTest, TheShortFormsUseFullMasksAndTheRetiredOneReturnsNull)
{
    Material* base = Base("Panel");
    int32_t id = 1, op = VirelEngineUI::kStencilOpReplace, comp = VirelEngineUI::kCompareAlways, colorMask = 0;
    // The form with five parameters takes no masks. The long form called with 255 for both returns
    // the same copy, which shows that those were the values used.
    CallResult shortForm =
        Call(FindMethod(MaskMaterialCache::s_Class, "Acquire", 5), nullptr, {base, &id, &op, &comp, &colorMask});
    ASSERT_EQ(nullptr, shortForm.exception);
    EXPECT_EQ(shortForm.reference, &Acquire(base, 1, op, comp, 0, 255, 255)->header);
    EXPECT_EQ(1, EntryCount());

    CallResult retired = Call(FindMethod(MaskMaterialCache::s_Class, "Acquire", 2), nullptr, {base, &id});
    EXPECT_EQ(nullptr, retired.exception);
    EXPECT_EQ(nullptr, retired.reference);
    EXPECT_EQ(1, EntryCount());
}

TEST_F(MaskMaterialCacheTest, ReleaseAllDestroysEveryCopy)
{
    Material* base = Base("Panel");
    Material* a = Acquire(base, 1, VirelEngineUI::kStencilOpReplace, VirelEngineUI::kCompareAlways, 0);
    Material* b = Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15);
    // A second holder of b's settings. ReleaseAll does not wait for it: the two copies are
    // destroyed once each, so the counter reads 2 and not 3.
    Acquire(base, 1, VirelEngineUI::kStencilOpKeep, VirelEngineUI::kCompareEqual, 15);
    ASSERT_EQ(nullptr, Call(MaskMaterialCache::s_Class, "ReleaseAll", nullptr).exception);
    EXPECT_EQ(0, EntryCount());
    EXPECT_EQ(2, s_Destroyed);
    EXPECT_FALSE(VirelEngine::Object::IsTrue(a));
    EXPECT_FALSE(VirelEngine::Object::IsTrue(b));
    EXPECT_TRUE(VirelEngine::Object::IsTrue(base));
}
} // namespace
