// Materials and shader property ids as scripts use them, through the script classes' members into
// the native bindings, on real materials of a built shader: textures by name, by id and as the
// main texture, integers, the property test, keywords, copies made with new Material(source), a
// property the shader lacks, what a material or source that is missing raises, and the ids of
// property names.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::MessageOf;

constexpr const char kGlossiness[] = "_Glossiness";
// No property of the test shader has this name.
constexpr const char kMissing[] = "_NotOnTheShader";

std::string Raised(const CallResult& result)
{
    return result.exception == nullptr ? "nothing"
                                       : ClassNameOf(result.exception) + " \"" + MessageOf(result.exception) + "\"";
}

class MaterialScriptTest : public material_test::MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        virelenginetest::StartRuntime();
        m_Scripts = Object::Produce<MonoManager>();
        dynamic_array<core::string> names(kMemTempAlloc);
        for (const char* name : {kUmbrellaAssembly, kCoreModuleAssembly})
            names.push_back(core::string(name));
        m_Scripts->SetAssemblyNames(names);
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        {
            // Classes of modules that do not exist here are reported missing.
            ConsoleCapture quiet;
            m_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
        }
        InstallScriptManagerHooks();
        m_Class = VirelEngine::Material::s_Class;
        ASSERT_NE(nullptr, m_Class);
        StartWithErrorShader();
        m_Material = NewMaterial(Built(material_test::TestShaderForm("Script/Test")));
        ASSERT_NE(nullptr, m_Material);
        m_Material->SetName("Lane");
    }
    void TearDown() override
    {
        SetManagerInTable(ManagerContext::kMonoManager, nullptr);
        Object::Delete(m_Scripts);
        MaterialShaderTest::TearDown();
    }

    Texture2D* NewTexture(const char* name)
    {
        Texture2D* texture = Track(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        texture->SetName(name);
        return texture;
    }
    static OzmirtObject* ManagedOf(Object* object) { return ManagedRuntime::GetOrCreateManagedObject(object); }
    static OzmirtString* Text(const char* text) { return text != nullptr ? ozmirt_string_new(text) : nullptr; }

    static OzmirtType* Type(const char* name)
    {
        const std::string text(name);
        if (text == "Texture")
            return ozmirt::TypeOf(VirelEngine::Texture::s_Class);
        if (text == "Material")
            return ozmirt::TypeOf(VirelEngine::Material::s_Class);
        return ozmirt::TypeOf(ozmirt::CorlibClass("System", name));
    }
    // The member of Material taking exactly these parameter types ("Texture", "Material" or a
    // System type name).
    OzmirtMethod* Member(const char* name, std::initializer_list<const char*> parameters)
    {
        std::vector<OzmirtType*> types;
        for (const char* parameter : parameters)
            types.push_back(Type(parameter));
        int ambiguous = 0;
        OzmirtMethod* method =
            ozmirt_class_get_method_by_signature(m_Class, name, kOzmirtBindingInstance | kOzmirtBindingPublic,
                                                 types.data(), int32_t(types.size()), &ambiguous);
        EXPECT_NE(nullptr, method) << name << " with " << parameters.size() << " parameters";
        EXPECT_EQ(0, ambiguous) << name;
        return method;
    }
    CallResult Invoke(OzmirtObject* material, const char* name, std::initializer_list<const char*> parameters,
                      std::initializer_list<void*> arguments)
    {
        return Call(Member(name, parameters), material, arguments);
    }

    // new Material(source) on a new script object: the object and what the constructor raised.
    CallResult Construct(OzmirtObject* source)
    {
        OzmirtType* materialType = Type("Material");
        OzmirtMethod* constructor =
            ozmirt_class_get_constructor(m_Class, kOzmirtBindingInstance | kOzmirtBindingPublic, &materialType, 1);
        EXPECT_NE(nullptr, constructor);
        OzmirtObject* made = ozmirt_object_new(m_Class);
        CallResult result = Call(constructor, made, {source});
        result.reference = made;
        if (Object* copy = ManagedRuntime::GetCachedPtr(made))
            Track(copy);
        return result;
    }

    int32_t Id(const char* name) const { return FastPropertyName::FromName(name); }

    MonoManager* m_Scripts = nullptr;
    OzmirtClass* m_Class = nullptr;
    Material* m_Material = nullptr;
};

// Every way a script writes the main texture is read back by every way it reads it, and the native
// material holds the texture written last.
TEST_F(MaterialScriptTest, TheMainTextureIsOneProperty_ByNameByIdAndByItsPropertyNames)
{
    OzmirtObject* material = ManagedOf(m_Material);
    int32_t mainId = Id(kMainTextureProperty);
    ASSERT_NE(-1, mainId);

    struct Writer
    {
        const char* what;
        const char* member;
        bool byId;
        bool named;
    };
    const Writer writers[] = {
        {"SetTexture(string)", "SetTexture", false, true},
        {"SetTexture(int)", "SetTexture", true, false},
        {"set_primaryTexture", "set_primaryTexture", false, false},
        {"set_mainTexture", "set_mainTexture", false, false},
    };
    for (const Writer& writer : writers)
    {
        Texture2D* texture = NewTexture(writer.what);
        OzmirtObject* managed = ManagedOf(texture);
        OzmirtString* name = Text(kMainTextureProperty);
        CallResult written = writer.named  ? Invoke(material, writer.member, {"String", "Texture"}, {name, managed})
                             : writer.byId ? Invoke(material, writer.member, {"Int32", "Texture"}, {&mainId, managed})
                                           : Invoke(material, writer.member, {"Texture"}, {managed});
        EXPECT_EQ("nothing", Raised(written)) << writer.what;
        EXPECT_EQ(texture, m_Material->GetTexture(mainId)) << writer.what;

        EXPECT_EQ(managed, Invoke(material, "GetTexture", {"String"}, {Text(kMainTextureProperty)}).reference)
            << writer.what;
        EXPECT_EQ(managed, Invoke(material, "GetTexture", {"Int32"}, {&mainId}).reference) << writer.what;
        EXPECT_EQ(managed, Invoke(material, "get_primaryTexture", {}, {}).reference) << writer.what;
        EXPECT_EQ(managed, Invoke(material, "get_mainTexture", {}, {}).reference) << writer.what;
    }

    // Null clears the property, as a texture whose native object is gone does.
    EXPECT_EQ("nothing", Raised(Invoke(material, "set_primaryTexture", {"Texture"}, {nullptr})));
    EXPECT_EQ(nullptr, m_Material->GetTexture(mainId));
    EXPECT_EQ(nullptr, Invoke(material, "get_mainTexture", {}, {}).reference);
    Texture2D* gone = NewTexture("Gone");
    OzmirtObject* goneManaged = ManagedOf(gone);
    Invoke(material, "SetTexture", {"Int32", "Texture"}, {&mainId, ManagedOf(NewTexture("Kept"))});
    Object::Delete(gone);
    EXPECT_EQ("nothing",
              Raised(Invoke(material, "SetTexture", {"String", "Texture"}, {Text(kMainTextureProperty), goneManaged})));
    EXPECT_EQ(nullptr, m_Material->GetTexture(mainId));
}

TEST_F(MaterialScriptTest, IntegersLandAsFloatsByNameAndById)
{
    OzmirtObject* material = ManagedOf(m_Material);
    int32_t value = 3;
    EXPECT_EQ("nothing", Raised(Invoke(material, "SetInt", {"String", "Int32"}, {Text(kGlossiness), &value})));
    EXPECT_EQ(3.0f, m_Material->GetFloat(Id(kGlossiness)));
    int32_t id = Id(kGlossiness);
    value = -7;
    EXPECT_EQ("nothing", Raised(Invoke(material, "SetInt", {"Int32", "Int32"}, {&id, &value})));
    EXPECT_EQ(-7.0f, m_Material->GetFloat(id));
}

// The property test asks the shader's properties; a name the shader lacks is no property, has no
// texture, and writing a texture there leaves the shader's own texture alone.
TEST_F(MaterialScriptTest, APropertyTheShaderLacksIsNotThere)
{
    OzmirtObject* material = ManagedOf(m_Material);
    struct Case
    {
        const char* name;
        bool declared;
    };
    const Case cases[] = {
        {kMainTextureProperty, true},
        {kGlossiness, true},
        {"_Color", true},
        {kMissing, false},
        {"", false},
        {nullptr, false}, // a null name is id -1
    };
    for (const Case& c : cases)
    {
        const std::string what = c.name != nullptr ? c.name : "null";
        int32_t id = c.name != nullptr ? Id(c.name) : -1;
        EXPECT_EQ(c.declared, Invoke(material, "HasProperty", {"String"}, {Text(c.name)}).AsBool()) << what;
        EXPECT_EQ(c.declared, Invoke(material, "HasProperty", {"Int32"}, {&id}).AsBool()) << what;
    }

    Texture2D* main = NewTexture("Main");
    m_Material->SetTexture(Id(kMainTextureProperty), main);
    OzmirtObject* stray = ManagedOf(NewTexture("Stray"));
    for (const char* name : {kMissing, static_cast<const char*>(nullptr)})
    {
        const std::string what = name != nullptr ? name : "null";
        EXPECT_EQ("nothing", Raised(Invoke(material, "SetTexture", {"String", "Texture"}, {Text(name), stray})))
            << what;
        const CallResult read = Invoke(material, "GetTexture", {"String"}, {Text(name)});
        EXPECT_EQ("nothing", Raised(read)) << what;
        EXPECT_EQ(nullptr, read.reference) << what;
    }
    // Writes to id -1 made nothing of it.
    int32_t none = -1;
    int32_t one = 1;
    EXPECT_EQ("nothing", Raised(Invoke(material, "SetInt", {"Int32", "Int32"}, {&none, &one})));
    EXPECT_FALSE(Invoke(material, "HasProperty", {"Int32"}, {&none}).AsBool());
    EXPECT_EQ(main, m_Material->GetTexture(Id(kMainTextureProperty)));
    EXPECT_EQ(ManagedOf(main), Invoke(material, "get_primaryTexture", {}, {}).reference);
}

TEST_F(MaterialScriptTest, KeywordsSwitchOnAndOff)
{
    OzmirtObject* material = ManagedOf(m_Material);
    EXPECT_EQ("nothing", Raised(Invoke(material, "EnableKeyword", {"String"}, {Text(material_test::kVariantKeyword)})));
    EXPECT_TRUE(m_Material->IsKeywordEnabled(material_test::kVariantKeyword));
    EXPECT_EQ(material_test::kVariantKeyword, std::string(m_Material->GetShaderKeywords().c_str()));
    EXPECT_EQ("nothing",
              Raised(Invoke(material, "DisableKeyword", {"String"}, {Text(material_test::kVariantKeyword)})));
    EXPECT_FALSE(m_Material->IsKeywordEnabled(material_test::kVariantKeyword));
    EXPECT_EQ("", std::string(m_Material->GetShaderKeywords().c_str()));
    // A null keyword is the empty one, which names no keyword.
    EXPECT_EQ("nothing", Raised(Invoke(material, "EnableKeyword", {"String"}, {nullptr})));
    EXPECT_EQ("", std::string(m_Material->GetShaderKeywords().c_str()));
}

// new Material(source) stands for a copy with the source's name, shader, values and keywords;
// the two change apart afterwards.
TEST_F(MaterialScriptTest, ANewMaterialFromASourceIsACopyOfIt)
{
    Texture2D* main = NewTexture("Main");
    m_Material->SetTexture(Id(kMainTextureProperty), main);
    m_Material->SetFloat(Id(kGlossiness), 0.25f);
    m_Material->EnableKeyword(material_test::kVariantKeyword);

    const CallResult made = Construct(ManagedOf(m_Material));
    ASSERT_EQ("nothing", Raised(made));
    Material* copy = dynamic_cast<Material*>(ManagedRuntime::GetCachedPtr(made.reference));
    ASSERT_NE(nullptr, copy);
    EXPECT_NE(m_Material, copy);
    EXPECT_EQ(made.reference, ManagedOf(copy));
    EXPECT_EQ(std::string("Lane"), copy->GetName());
    EXPECT_EQ(m_Material->GetShader(), copy->GetShader());
    EXPECT_EQ(main, copy->GetTexture(Id(kMainTextureProperty)));
    EXPECT_EQ(0.25f, copy->GetFloat(Id(kGlossiness)));
    EXPECT_TRUE(copy->IsKeywordEnabled(material_test::kVariantKeyword));

    OzmirtObject* other = ManagedOf(NewTexture("Other"));
    Invoke(made.reference, "set_mainTexture", {"Texture"}, {other});
    int32_t two = 2;
    Invoke(made.reference, "SetInt", {"String", "Int32"}, {Text(kGlossiness), &two});
    EXPECT_EQ(main, m_Material->GetTexture(Id(kMainTextureProperty)));
    EXPECT_EQ(0.25f, m_Material->GetFloat(Id(kGlossiness)));
    EXPECT_EQ(2.0f, copy->GetFloat(Id(kGlossiness)));

    // Constructing again on an object that already stands for a copy keeps that copy and leaves
    // no second one behind.
    dynamic_array<Object*> before(kMemTempAlloc);
    Object::CollectObjectsOfType(Material::GetTypeStatic(), before, false);
    OzmirtType* materialType = Type("Material");
    OzmirtMethod* constructor =
        ozmirt_class_get_constructor(m_Class, kOzmirtBindingInstance | kOzmirtBindingPublic, &materialType, 1);
    {
        ConsoleCapture quiet;
        Call(constructor, made.reference, {ManagedOf(m_Material)});
    }
    dynamic_array<Object*> after(kMemTempAlloc);
    Object::CollectObjectsOfType(Material::GetTypeStatic(), after, false);
    EXPECT_EQ(before.size(), after.size());
    EXPECT_EQ(copy, ManagedRuntime::GetCachedPtr(made.reference));
}

// A source that is null or whose native material is gone raises NullReferenceException before
// anything is made; the new object stays without a native material.
TEST_F(MaterialScriptTest, ANewMaterialFromAMissingSourceRaises)
{
    Material* doomed = NewMaterial(m_Material->GetShader());
    OzmirtObject* goneSource = ManagedOf(doomed);
    Object::Delete(doomed);
    for (OzmirtObject* source : {static_cast<OzmirtObject*>(nullptr), goneSource})
    {
        dynamic_array<Object*> before(kMemTempAlloc);
        Object::CollectObjectsOfType(Material::GetTypeStatic(), before, false);
        const CallResult made = Construct(source);
        EXPECT_EQ("System.NullReferenceException \"\"", Raised(made));
        EXPECT_EQ(nullptr, ManagedRuntime::GetCachedPtr(made.reference));
        dynamic_array<Object*> after(kMemTempAlloc);
        Object::CollectObjectsOfType(Material::GetTypeStatic(), after, false);
        EXPECT_EQ(before.size(), after.size());
    }
}

// Every member on a script material whose native material was destroyed raises
// NullReferenceException with an empty message and changes nothing.
TEST_F(MaterialScriptTest, EveryMemberOnADestroyedMaterialRaises)
{
    Material* doomed = NewMaterial(m_Material->GetShader());
    OzmirtObject* material = ManagedOf(doomed);
    Object::Delete(doomed);
    OzmirtObject* texture = ManagedOf(NewTexture("Any"));
    int32_t id = Id(kMainTextureProperty);
    int32_t value = 1;
    struct Case
    {
        const char* member;
        std::initializer_list<const char*> parameters;
        std::initializer_list<void*> arguments;
    };
    const Case cases[] = {
        {"GetTexture", {"String"}, {Text(kMainTextureProperty)}},
        {"GetTexture", {"Int32"}, {&id}},
        {"SetTexture", {"String", "Texture"}, {Text(kMainTextureProperty), texture}},
        {"SetTexture", {"Int32", "Texture"}, {&id, texture}},
        {"get_primaryTexture", {}, {}},
        {"set_primaryTexture", {"Texture"}, {texture}},
        {"get_mainTexture", {}, {}},
        {"set_mainTexture", {"Texture"}, {texture}},
        {"SetInt", {"String", "Int32"}, {Text(kGlossiness), &value}},
        {"SetInt", {"Int32", "Int32"}, {&id, &value}},
        {"HasProperty", {"String"}, {Text(kGlossiness)}},
        {"HasProperty", {"Int32"}, {&id}},
        {"EnableKeyword", {"String"}, {Text(material_test::kVariantKeyword)}},
        {"DisableKeyword", {"String"}, {Text(material_test::kVariantKeyword)}},
    };
    for (const Case& c : cases)
    {
        const CallResult result = Invoke(material, c.member, c.parameters, c.arguments);
        EXPECT_EQ("System.NullReferenceException \"\"", Raised(result))
            << c.member << " with " << c.parameters.size() << " parameters";
        EXPECT_EQ(nullptr, result.reference) << c.member;
    }
    EXPECT_EQ(nullptr, m_Material->GetTexture(id));
    EXPECT_FALSE(m_Material->IsKeywordEnabled(material_test::kVariantKeyword));
}

// Shader.PropertyToID gives the native property-name id, registering a name it has not seen, the
// same id for the same name each time, and -1 for null.
TEST(ShaderScriptTest, PropertyToIDGivesTheNativePropertyNameIdAndMinusOneForNull)
{
    OzmirtMethod* toId =
        virelenginetest::FindMethod(virelenginetest::CoreClass("VirelEngine", "Shader"), "PropertyToID", 1);
    ASSERT_NE(nullptr, toId);
    const CallResult unseen = Call(toId, nullptr, {ozmirt_string_new("_ScriptOnlyProperty")});
    ASSERT_EQ("nothing", Raised(unseen));
    EXPECT_NE(-1, unseen.AsInt32());
    EXPECT_EQ(FastPropertyName::FromName("_ScriptOnlyProperty"), unseen.AsInt32());
    EXPECT_EQ(unseen.AsInt32(), Call(toId, nullptr, {ozmirt_string_new("_ScriptOnlyProperty")}).AsInt32());
    EXPECT_EQ(FastPropertyName::FromName(kMainTextureProperty),
              Call(toId, nullptr, {ozmirt_string_new(kMainTextureProperty)}).AsInt32());
    EXPECT_EQ(-1, Call(toId, nullptr, {nullptr}).AsInt32());
}
} // namespace
