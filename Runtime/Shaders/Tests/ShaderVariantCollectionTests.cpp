// The warm-up of a shader variant collection on a recording device with a host-memory dynamic
// VBO: which passes are applied with which keywords, what is drawn, the frame begun and ended
// around it, and what makes it do nothing.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderProgram.h"
#include "Runtime/Shaders/ShaderVariantCollection.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace runtime_shader_test;

namespace
{
// Chunks in host memory; every draw is kept with the channels it was asked for.
class WarmUpTestVBO : public DynamicVBO
{
public:
    // The chunk is filled with 0xAB so that zeroes found later must have been written by the
    // caller. A refused chunk is still counted and still gets a write pointer; only the return
    // value tells the caller not to use it.
    bool GetChunk(uint32_t stride, uint32_t vertexCount, uint32_t, int, DynamicVBOChunkHandle& chunk) override
    {
        chunkBytes.assign(stride * vertexCount, 0xAB);
        chunk.vertexWritePointer = chunkBytes.data();
        ++chunksTaken;
        return !refuseChunks;
    }
    void ReleaseChunk(DynamicVBOChunkHandle&, uint32_t verticesUsed, uint32_t) override { released = verticesUsed; }
    // Draws nothing. Each call adds one entry to both lists, so their length is the number of
    // draws and equal positions belong to the same draw.
    void DrawChunk(const DynamicVBOChunkHandle&, uint32_t neededChannels, uint32_t presentChannels, VertexDeclaration*,
                   const DynamicVBODrawRange*, int) override
    {
        drawnChannels.push_back(neededChannels);
        presentMasks.push_back(presentChannels);
    }

    bool refuseChunks = false;
    int chunksTaken = 0;

protected:
    // The reserve functions hand out no memory; what the tests inspect comes from GetChunk,
    // ReleaseChunk and DrawChunk alone.
    void* ReserveVertexSpace(uint32_t, DynamicVBOChunkHandle&) override { return nullptr; }
    void* ReserveIndexSpace(uint32_t, DynamicVBOChunkHandle&) override { return nullptr; }
    void DrawRanges(const DynamicVBOChunkHandle&, uint32_t, uint32_t, VertexDeclaration*, GfxDrawRange*, int,
                    uint32_t) override
    {
    }
    void CommitChunk(const DynamicVBOChunkHandle&, uint32_t, uint32_t) override {}

public:
    uint32_t released = 0;
    // Outlives ReleaseChunk, so a test can read the vertices after the warm-up; the next GetChunk
    // overwrites it.
    std::vector<uint8_t> chunkBytes;
    std::vector<uint32_t> drawnChannels;
    std::vector<uint32_t> presentMasks;
};

class WarmUpTestDevice : public VariantTestDevice
{
public:
    // Answer 149 has to be true for the warm-up to apply anything; the "device unusable" case
    // turns it to false.
    WarmUpTestDevice() : VariantTestDevice(kGfxRendererOpenGLES3x) { SetAnswer(149, true); }
    DynamicVBO* CreateDynamicVBO() override { return new WarmUpTestVBO(); }
    // The cast relies on the device's dynamic VBO being the one made by CreateDynamicVBO above.
    WarmUpTestVBO& VBO() { return *static_cast<WarmUpTestVBO*>(GetDynamicVBO()); }
    void SetRendererTypeForTest(GfxRendererType type) { SetRendererType(type); }
};

// Builds one stored variant; a keyword of -1 stands for the variant without keywords.
SerializedSubProgram WarmUpVariant(int keyword)
{
    SerializedSubProgram variant;
    variant.m_GpuProgramType = 4;
    const char code[] = "warm-up code";
    // The - 1 drops the string's terminating NUL, leaving 12 bytes of code.
    variant.m_Code.assign(code, code + sizeof(code) - 1);
    variant.m_KeywordSet.Enable(keyword);
    return variant;
}

class ShaderVariantCollectionTest : public ::testing::Test
{
protected:
    // The body runs before the members are destroyed, so the objects are deleted while m_Scope and
    // m_Device still exist. Collections go before the shaders that were added to them.
    ~ShaderVariantCollectionTest() override
    {
        for (ShaderVariantCollection* collection : m_Collections)
            Object::Delete(collection);
        for (Shader* shader : m_Shaders)
            Object::Delete(shader);
    }

    // The fixture owns the collection. The reference stays valid when more are made, because the
    // vector holds pointers and growing it does not move the objects.
    ShaderVariantCollection& NewCollection()
    {
        m_Collections.push_back(Object::Produce<ShaderVariantCollection>());
        return *m_Collections.back();
    }

    // A shader of one sub-shader with a normal pass (no light mode: pass type 0) whose vertex and
    // fragment programs have a variant of no keyword and one of the keyword.
    Shader* MakeWarmUpShader(int keyword)
    {
        SerializedPass pass = MakeStoredPass(kSerializedPassNormal, "WarmUp", nullptr);
        // Bits 1 and 2 mark the stages filled by the loop below; keep the mask and the loop bounds
        // in step.
        pass.m_ProgramMask = (1u << 1) | (1u << 2);
        for (int stage = 1; stage <= 2; ++stage)
        {
            // The order matters: index 0 is the variant without keywords and index 1 the one with
            // the keyword, which a test below fetches with GetSubProgram(1).
            pass.m_Programs[stage].m_SubPrograms.push_back(WarmUpVariant(-1));
            pass.m_Programs[stage].m_SubPrograms.push_back(WarmUpVariant(keyword));
        }
        SerializedSubShader subShader;
        // push_back copies, so the pass must be complete here, and the sub-shader before it is
        // added to the parsed form.
        subShader.m_Passes.push_back(pass);
        Shader* shader = Object::Produce<Shader>();
        m_Shaders.push_back(shader);
        shader->GetStoredFields().m_ParsedForm.m_Name = "WarmUp";
        shader->GetStoredFields().m_ParsedForm.m_SubShaders.push_back(subShader);
        // Build comes after the stored fields are filled, since the runtime shader is made from
        // them.
        shader->Build();
        return shader;
    }
    // Counts since the log was last cleared, so tests clear it after their set-up and before
    // WarmUp.
    int ShadersSet() { return m_Device.GetLog().Count(251); }

    WarmUpTestDevice m_Device;
    // Declared after m_Device, which it refers to, so it is destroyed first.
    VariantTestDeviceScope m_Scope{m_Device};
    ScopedShaderCaps m_Caps;
    std::vector<Shader*> m_Shaders;
    std::vector<ShaderVariantCollection*> m_Collections;
};

TEST_F(ShaderVariantCollectionTest, EachListedVariantIsAppliedWithItsKeywordsAndDrawnOnce)
{
    const int keyword = GetShaderKeywordIndex("WARM_UP_KEYWORD");
    Shader* shader = MakeWarmUpShader(keyword);
    ASSERT_NE(nullptr, shader->GetRuntimeShader());
    ASSERT_FALSE(shader->GetRuntimeShader()->m_SubShaders.empty());
    ShaderPass& pass = *shader->GetRuntimeShader()->m_SubShaders[0]->m_Passes[0];
    // A recognisable mask on the keyword's vertex variant. Finding 0x5 in the draw below shows
    // that this variant, not the one without keywords, supplied the needed channels.
    pass.m_State.m_Programs[1]->GetSubProgram(1)->m_ChannelMask = 0x5;

    ShaderVariantCollection& collection = NewCollection();
    ShaderKeywordSet withKeyword;
    withKeyword.Enable(keyword);
    collection.Add(shader, withKeyword, kPassAlways);
    collection.Add(shader, withKeyword, kShaderPassTypeCount); // 14: never warmed up
    collection.Add(shader, withKeyword, kPassForwardBase);     // no pass of that type
    // Three variants of the same shader share one entry in the shader list.
    ASSERT_EQ(1u, collection.GetShaders().size());
    m_Device.GetLog().Clear();
    // Taken after the shader is built, so that the difference below covers only the programs
    // created by WarmUp.
    const int created = m_Device.createdCount.load();

    collection.WarmUp();

    EXPECT_TRUE(collection.IsWarmedUp());
    EXPECT_EQ(1, ShadersSet()) << "one pass applied";
    EXPECT_EQ(1, m_Device.GetLog().Count(144));
    EXPECT_EQ(1, m_Device.GetLog().Count(145));
    // One vertex and one fragment program.
    EXPECT_EQ(2, m_Device.createdCount.load() - created) << "the keyword's variants got their programs";
    WarmUpTestVBO& vbo = m_Device.VBO();
    // 3 * 60 = 180 bytes, and none may keep the 0xAB fill from GetChunk.
    EXPECT_EQ(std::vector<uint8_t>(180, 0), vbo.chunkBytes) << "three zeroed vertices of 60 bytes";
    EXPECT_EQ(3u, vbo.released);
    EXPECT_EQ(std::vector<uint32_t>{0x5}, vbo.drawnChannels);
    // 159 is 10011111 in binary, so the channels present include both bits of the needed 0x5.
    EXPECT_EQ(std::vector<uint32_t>{159}, vbo.presentMasks);

    collection.WarmUp();
    // The log was not cleared in between, so a second pass applied here would make the count 2.
    EXPECT_EQ(1, ShadersSet()) << "once per collection";
}

// All cases share one device and one shader, but each takes a new collection, because a collection
// warms up only once.
TEST_F(ShaderVariantCollectionTest, NothingIsAppliedForPassTypesOf14OrMoreOrWithoutAUsableDevice)
{
    Shader* shader = MakeWarmUpShader(GetShaderKeywordIndex("WARM_UP_KEYWORD"));
    struct Case
    {
        const char* label;
        int passType;
        bool unusable;
        bool refuseChunk;
        GfxRendererType renderer;
        // Expected number of both begin (144) and end (145) entries. It is 1 in each row: the
        // frame is opened even when nothing can be applied, and must then be closed.
        int framesBegun;
    };
    const Case cases[] = {
        {"pass type 14", kShaderPassTypeCount, false, false, kGfxRendererOpenGLES3x, 1},
        {"pass type 20", 20, false, false, kGfxRendererOpenGLES3x, 1},
        {"device unusable", kPassAlways, true, false, kGfxRendererOpenGLES3x, 1},
        {"no chunk", kPassAlways, false, true, kGfxRendererOpenGLES3x, 1},
        {"null renderer", kPassAlways, false, false, kGfxRendererNull, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Each case sets the answer, the renderer and the refusal anew, so nothing carries over
        // from the case before.
        m_Device.SetAnswer(149, !c.unusable);
        m_Device.SetRendererTypeForTest(c.renderer);
        m_Device.VBO().refuseChunks = c.refuseChunk;
        m_Device.GetLog().Clear();
        ShaderVariantCollection& collection = NewCollection();
        collection.Add(shader, ShaderKeywordSet(), c.passType);
        collection.WarmUp();
        EXPECT_EQ(0, ShadersSet());
        // The list is not cleared between cases, so a draw in one case also fails the ones after
        // it.
        EXPECT_TRUE(m_Device.VBO().drawnChannels.empty());
        EXPECT_EQ(c.framesBegun, m_Device.GetLog().Count(144));
        EXPECT_EQ(c.framesBegun, m_Device.GetLog().Count(145)) << "the frame begun is ended";
    }
    // Puts the real renderer back, so that the missing frame below can only come from the
    // collection being empty.
    m_Device.SetRendererTypeForTest(kGfxRendererOpenGLES3x);

    ShaderVariantCollection& empty = NewCollection();
    m_Device.GetLog().Clear();
    empty.WarmUp();
    EXPECT_EQ(0, m_Device.GetLog().Count(144)) << "an empty collection begins no frame";
}
} // namespace
