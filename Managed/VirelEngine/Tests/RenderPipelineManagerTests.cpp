/*
 * Drives the render pipeline manager's static methods through the runtime, with a script asset and
 * pipeline whose methods are native functions that append to one call log. The behaviour tests
 * render or clean up, then compare the log with the expected sequence, so both the calls and their
 * order are checked. The manager keeps its current asset and pipeline between calls, so SetUp
 * cleans it up and then empties the log. The script classes are declared once and reused by later
 * tests.
 */
#include "Managed/VirelEngine/RenderPipelineManager.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using VirelEngine::Rendering::RenderPipelineManager;
using VirelEngine::Rendering::ScriptableRenderContext;

namespace
{
constexpr const char kRendering[] = "VirelEngine.Experimental.Rendering";

// What the script's asset and pipelines were asked, in order: "make A", "release A",
// "disposed? A1", "render A1 <pointer> <camera count>".
std::vector<std::string> s_Calls;

// The runtime allocates these objects with sizeof(TestAsset), and the code casts between them and
// OzmirtObject*, so the header must stay the first field.
struct TestAsset
{
    OzmirtObject header;
    int32_t name;
    int32_t made;
};
struct TestPipeline
{
    OzmirtObject header;
    int32_t name;
    bool disposed;
};

// Static because the classes outlive a fixture; SetUp takes a null asset class as the sign that
// both still need declaring.
OzmirtClass* s_AssetClass = nullptr;
OzmirtClass* s_PipelineClass = nullptr;

std::string NameOf(const TestPipeline* pipeline)
{
    return std::string(1, char(pipeline->name >> 8)) + std::to_string(pipeline->name & 0xff);
}

OzmirtObject* MakePipeline(TestAsset* self)
{
    s_Calls.push_back(std::string("make ") + char(self->name));
    auto* pipeline = reinterpret_cast<TestPipeline*>(ozmirt_object_new(s_PipelineClass));
    // The asset's letter goes above the low byte and its running count into it: 'A' with count 1
    // is 0x4101, which NameOf turns back into A1. The count must stay below 256 or it would spill
    // into the letter.
    pipeline->name = (self->name << 8) | ++self->made;
    return &pipeline->header;
}
void ReleasePipelines(TestAsset* self)
{
    s_Calls.push_back(std::string("release ") + char(self->name));
}
bool IsDisposed(TestPipeline* self)
{
    s_Calls.push_back("disposed? " + NameOf(self));
    return self->disposed;
}
void Render(TestPipeline* self, ScriptableRenderContext context, OzmirtArray* cameras)
{
    // A null camera array is logged as -1, which keeps it distinct from an empty one, logged as 0.
    s_Calls.push_back("render " + NameOf(self) + " " + std::to_string(reinterpret_cast<uintptr_t>(context.m_Ptr)) +
                      " " + std::to_string(cameras != nullptr ? ozmirt_array_length(cameras) : -1));
}

class RenderPipelineManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        virelenginetest::StartRuntime();
        m_Manager = virelenginetest::CoreClass(kRendering, "RenderPipelineManager");
        ASSERT_NE(nullptr, m_Manager);
        if (s_AssetClass == nullptr)
            DeclareScriptClasses();
        // Each test starts with no asset and no pipeline.
        ASSERT_EQ(nullptr, Call("CleanupRenderPipeline", {}).exception);
        // Must follow the cleanup, which can log a release for an asset left by the previous test.
        s_Calls.clear();
    }

    static void DeclareScriptClasses()
    {
        using namespace ozmirt;
        OzmirtClass* assetInterface = virelenginetest::CoreClass(kRendering, "IScriptedPipelineAsset");
        OzmirtClass* pipelineInterface = virelenginetest::CoreClass(kRendering, "IScriptedPipeline");
        OzmirtImage* image = ozmirt_image_create("RenderPipelineTests.dll");
        OzmirtClass* object = CorlibClass("System", "Object");
        const uint32_t kOverride = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
        s_AssetClass = DeclareClass(image, "Tests", "Asset", object, sizeof(TestAsset));
        AddInterface(s_AssetClass, assetInterface);
        // The native function returns a plain OzmirtObject*, which does not say which script type
        // is meant, so the signature names the interface explicitly.
        AddInstanceMethodTyped<&MakePipeline>(s_AssetClass, "MakePipeline", TypeOf(pipelineInterface), {}, kOverride);
        AddInstanceMethod<&ReleasePipelines>(s_AssetClass, "ReleasePipelines", kOverride);
        s_PipelineClass = DeclareClass(image, "Tests", "Pipeline", object, sizeof(TestPipeline));
        AddInterface(s_PipelineClass, pipelineInterface);
        AddInstanceMethod<&IsDisposed>(s_PipelineClass, "IsDisposed", kOverride);
        // The native OzmirtArray* does not show its element type, so the parameter is spelled out
        // as a one-dimensional Camera array.
        AddInstanceMethodTyped<&Render>(
            s_PipelineClass, "Render", TypeOf(CorlibClass("System", "Void")),
            {TypeOf(ScriptableRenderContext::s_Class),
             TypeOf(ozmirt_array_class_get(virelenginetest::CoreClass("VirelEngine", "Camera"), 1))},
            kOverride);
    }

    virelenginetest::CallResult Call(const char* name, std::initializer_list<void*> arguments)
    {
        return virelenginetest::Call(m_Manager, name, nullptr, arguments);
    }
    OzmirtObject* NewAsset(char name)
    {
        auto* asset = reinterpret_cast<TestAsset*>(ozmirt_object_new(s_AssetClass));
        asset->name = name;
        return &asset->header;
    }
    // One render of the engine with the asset, two cameras and the state pointer.
    void RenderWith(OzmirtObject* asset, uintptr_t state = 7)
    {
        // The slots are left unfilled, as Render looks at the array's length and not at its
        // cameras.
        OzmirtArray* cameras = ozmirt_array_new(virelenginetest::CoreClass("VirelEngine", "Camera"), 2);
        void* pointer = reinterpret_cast<void*>(state);
        EXPECT_EQ(nullptr, Call("DoRenderLoop_Internal", {asset, cameras, pointer}).exception);
    }
    OzmirtObject* CurrentPipeline() { return Call("get_currentPipeline", {}).reference; }

    OzmirtClass* m_Manager = nullptr;
};

TEST_F(RenderPipelineManagerTest, TheEngineFindsItsTwoEntryPointsInTheCoreModuleCache)
{
    BuildCoreModuleClassCache();
    const CoreModuleClassCache* cache = GetCoreModuleClassCache();
    EXPECT_EQ(virelenginetest::FindMethod(m_Manager, "DoRenderLoop_Internal", 3),
              cache->m_RenderPipelineManagerDoRenderLoopInternal);
    EXPECT_EQ(virelenginetest::FindMethod(m_Manager, "CleanupRenderPipeline", 0),
              cache->m_RenderPipelineManagerCleanupRenderPipeline);
    // Two null pointers would also compare equal, so this rules out a render loop lookup that
    // failed on both sides.
    EXPECT_NE(nullptr, cache->m_RenderPipelineManagerDoRenderLoopInternal);
}

TEST_F(RenderPipelineManagerTest, RendersWithOnePipelineUntilTheAssetChangesOrThePipelineIsDisposed)
{
    OzmirtObject* a = NewAsset('A');
    RenderWith(a, 7);
    RenderWith(a, 9);
    // The first render has no pipeline to ask, so the disposed check appears only from the second
    // one on.
    EXPECT_EQ((std::vector<std::string>{"make A", "render A1 7 2", "disposed? A1", "render A1 9 2"}), s_Calls);

    // A pipeline that reports itself disposed is replaced from the same asset, which is not released.
    reinterpret_cast<TestPipeline*>(CurrentPipeline())->disposed = true;
    s_Calls.clear();
    RenderWith(a);
    EXPECT_EQ((std::vector<std::string>{"disposed? A1", "make A", "render A2 7 2"}), s_Calls);

    // Another asset releases the old one's pipelines and makes its own.
    OzmirtObject* b = NewAsset('B');
    s_Calls.clear();
    RenderWith(b);
    // No disposed check for A2 is logged: a changed asset replaces the pipeline without asking it.
    EXPECT_EQ((std::vector<std::string>{"release A", "make B", "render B1 7 2"}), s_Calls);

    // No asset: the current one is released and nothing renders.
    s_Calls.clear();
    RenderWith(nullptr);
    EXPECT_EQ((std::vector<std::string>{"release B"}), s_Calls);
    EXPECT_EQ(nullptr, CurrentPipeline());
}

TEST_F(RenderPipelineManagerTest, CleanupReleasesTheAssetOnceAndWithoutOneOnlyClearsThePipeline)
{
    RenderWith(NewAsset('A'));
    s_Calls.clear();
    ASSERT_EQ(nullptr, Call("CleanupRenderPipeline", {}).exception);
    ASSERT_EQ(nullptr, Call("CleanupRenderPipeline", {}).exception);
    // The second cleanup logs nothing, because the first already dropped the asset.
    EXPECT_EQ((std::vector<std::string>{"release A"}), s_Calls);

    // Set directly, this pipeline has no asset behind it, so the cleanup below has nothing to
    // release and calls no script method.
    OzmirtObject* pipeline = ozmirt_object_new(s_PipelineClass);
    ASSERT_EQ(nullptr, Call("set_currentPipeline", {pipeline}).exception);
    EXPECT_EQ(pipeline, CurrentPipeline());
    s_Calls.clear();
    ASSERT_EQ(nullptr, Call("CleanupRenderPipeline", {}).exception);
    EXPECT_TRUE(s_Calls.empty());
    EXPECT_EQ(nullptr, CurrentPipeline());
}
} // namespace
