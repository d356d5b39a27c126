#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"

#include <vector>

// The device-level operations of the state cache: the program with its patch size and clip
// distances, and textures bound with the sampler-object rule and the used-unit count.
namespace
{
class GLDeviceBindingTest : public GLContextTest
{
protected:
    void TearDown() override
    {
        if (m_Context != nullptr)
            m_State.ReleaseSamplerObjects(m_Api);
        for (uint32_t& texture : m_Textures)
            m_Api.DeleteTexture(texture);
        m_Textures.clear();
        GLContextTest::TearDown();
    }
    uint32_t MakeTexture()
    {
        m_Textures.push_back(
            m_Api.CreateTexture(GL_TEXTURE_2D, GetGfxFormatForTextureFormat(kTexFormatRGBA32, false), 1, 1, 4, 4, 1));
        return m_Textures.back();
    }
    // The 2D texture or the sampler GL holds on the unit, asked of GL itself; the active unit is
    // put back.
    GLint BoundOnUnit(uint32_t unit) { return QueryOnUnit(unit, GL_TEXTURE_BINDING_2D); }
    GLint SamplerOnUnit(uint32_t unit) { return QueryOnUnit(unit, GL_SAMPLER_BINDING); }
    GLint QueryOnUnit(uint32_t unit, GLenum binding)
    {
        GLint active = 0;
        GLint bound = 0;
        m_Api.gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        m_Api.gl.glActiveTexture(GL_TEXTURE0 + unit);
        m_Api.gl.glGetIntegerv(binding, &bound);
        m_Api.gl.glActiveTexture(static_cast<GLenum>(active));
        return bound;
    }

    GLDeviceState m_State;
    std::vector<uint32_t> m_Textures;
};

TEST_F(GLDeviceBindingTest, TexturesBindThroughTheCacheAndCountTheUnitsUsed)
{
    InitAndReset(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u) << "ES 3.0 runs no compute";
    const uint32_t first = MakeTexture();
    const uint32_t second = MakeTexture();
    EXPECT_EQ(0u, m_State.GetUsedTextureUnits());
    {
        GLCallRecorder recorder(m_Api);
        m_Api.BindTextureWithSampler(m_State, first, GL_TEXTURE_2D, 3, GLDeviceState::kNoSamplerBits);
        m_Api.BindTextureWithSampler(m_State, first, GL_TEXTURE_2D, 3, 5);
        EXPECT_EQ(1, recorder.Count("glBindTexture")) << "the same texture again changes nothing";
        EXPECT_EQ(0, recorder.Count("glBindSampler")) << "without compute no sampler object is bound";
        m_Api.BindTextureWithSampler(m_State, second, GL_TEXTURE_2D, 1, GLDeviceState::kNoSamplerBits);
        EXPECT_EQ(2, recorder.Count("glBindTexture"));
    }
    EXPECT_EQ(4u, m_State.GetUsedTextureUnits()) << "units 0 to 3";
    EXPECT_EQ(GLint(first), BoundOnUnit(3));
    EXPECT_EQ(GLint(second), BoundOnUnit(1));

    // Other roads to the units (texture work on the active unit, a deletion) leave the next
    // binding to reach GL on the right unit.
    m_Api.BindTextureToUnit(3, 0, GL_TEXTURE_2D);
    m_Api.ActiveTexture(0);
    m_Api.BindTextureWithSampler(m_State, first, GL_TEXTURE_2D, 3, GLDeviceState::kNoSamplerBits);
    EXPECT_EQ(GLint(first), BoundOnUnit(3));
    EXPECT_EQ(0, BoundOnUnit(0));
    uint32_t deleted = second;
    m_Api.DeleteTexture(deleted);
    m_Textures[1] = kGLNoName;
    const uint32_t third = MakeTexture();
    m_Api.BindTextureWithSampler(m_State, third, GL_TEXTURE_2D, 1, GLDeviceState::kNoSamplerBits);
    EXPECT_EQ(GLint(third), BoundOnUnit(1));

    // Units beyond the cache's are refused; forgetting the applied state forgets the count.
    m_Api.BindTextureWithSampler(m_State, first, GL_TEXTURE_2D, GLApi::kMaxTextureUnits, 0);
    EXPECT_EQ(4u, m_State.GetUsedTextureUnits());
    m_State.ForgetApplied();
    EXPECT_EQ(0u, m_State.GetUsedTextureUnits());
}

TEST_F(GLDeviceBindingTest, WhereComputeRunsEachUnitTakesTheSamplerObjectOfItsBits)
{
    InitAndReset(EAGLContext::kAPIOpenGLES3, kGLLevelES31);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(kGLLevelES31, m_Level);
    ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u);
    const uint32_t texture = MakeTexture();
    // Bilinear, wrap U repeat, wrap V clamp, wrap W mirror: 1 | 0 << 2 | 1 << 4 | 2 << 6.
    const uint32_t bits = 1u | 0u << 2 | 1u << 4 | 2u << 6;
    GLCallRecorder recorder(m_Api);
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 2, bits);
    ASSERT_EQ(1, recorder.Count("glGenSamplers"));
    const GLint sampler = SamplerOnUnit(2);
    EXPECT_NE(0, sampler);
    const std::vector<GLRecordedCall> parameters = recorder.Of("glSamplerParameteri");
    const auto parameter = [&](GLenum name)
    {
        for (const GLRecordedCall& call : parameters)
        {
            if (call.args[0] == sampler && call.args[1] == name)
                return call.args[2];
        }
        return int64_t(-1);
    };
    EXPECT_EQ(GL_REPEAT, parameter(GL_TEXTURE_WRAP_S));
    EXPECT_EQ(GL_CLAMP_TO_EDGE, parameter(GL_TEXTURE_WRAP_T));
    EXPECT_EQ(GL_MIRRORED_REPEAT, parameter(GL_TEXTURE_WRAP_R));
    EXPECT_EQ(GL_LINEAR, parameter(GL_TEXTURE_MAG_FILTER));

    // The same bits on another unit reuse the object; no sampler bits, or bits beyond the
    // table, put the texture's own sampling back.
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 5, bits);
    EXPECT_EQ(1, recorder.Count("glGenSamplers"));
    EXPECT_EQ(sampler, SamplerOnUnit(5));
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 2, GLDeviceState::kNoSamplerBits);
    EXPECT_EQ(0, SamplerOnUnit(2));
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 5, GLDeviceState::kSamplerObjectCount);
    EXPECT_EQ(0, SamplerOnUnit(5));
    EXPECT_EQ(2, recorder.Count("glBindTexture")) << "the texture itself was bound once per unit it went to";
    EXPECT_EQ(6u, m_State.GetUsedTextureUnits());
    recorder.Clear();
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 5, bits);
    m_Api.BindTextureWithSampler(m_State, texture, GL_TEXTURE_2D, 5, bits);
    EXPECT_EQ(1, recorder.Count("glBindSampler")) << "an unchanged sampler is not bound again";
}

TEST_F(GLDeviceBindingTest, AProgramTakesItsPatchSizeOnlyWhereTheContextTessellatesAndAlwaysItsClipDistances)
{
    InitAndReset(EAGLContext::kAPIOpenGLES3, kGLLevelES31);
    ASSERT_FALSE(HasFatalFailure());
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.hasClipDistance = true;
    // An empty program, which GL refuses to use: only the calls made for it count here.
    ExpectedGraphicsMessages emptyProgram;
    const uint32_t program = m_Api.CreateProgram();
    struct Case
    {
        const char* what;
        bool tessellates; // the context's requirement mask has the tessellation bit
        bool hasTessellation;
        int patchCalls;
    } cases[] = {
        {"a tessellating program where the context tessellates", true, true, 1},
        {"a tessellating program where the context does not", false, true, 0},
        {"a plain program", true, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        caps.shaderCapabilityBits =
            c.tessellates ? caps.shaderCapabilityBits | 0x20000u : caps.shaderCapabilityBits & ~0x20000u;
        m_Api.SetProgram(0, false, 0, 0);
        m_Api.TakeVertexInputStale();
        GLCallRecorder recorder(m_Api);
        m_Api.SetProgram(program, c.hasTessellation, 4, 0x5u);
        EXPECT_EQ(1, recorder.Count("glUseProgram"));
        ASSERT_EQ(c.patchCalls, recorder.Count("glPatchParameteri"));
        if (c.patchCalls > 0)
        {
            EXPECT_EQ((std::vector<int64_t>{GL_PATCH_VERTICES, 4}), recorder.Of("glPatchParameteri")[0].args);
        }
        const std::vector<GLRecordedCall> enables = recorder.Of("glEnable");
        ASSERT_EQ(2u, enables.size());
        EXPECT_EQ(GL_CLIP_DISTANCE0, enables[0].args[0]);
        EXPECT_EQ(GL_CLIP_DISTANCE0 + 2, enables[1].args[0]);
        EXPECT_TRUE(m_Api.TakeVertexInputStale());

        // The same program again makes no program call; a mask of 0 turns the distances off.
        recorder.Clear();
        m_Api.SetProgram(program, c.hasTessellation, 4, 0);
        EXPECT_EQ(0, recorder.Count("glUseProgram"));
        EXPECT_EQ(2, recorder.Count("glDisable"));
        EXPECT_TRUE(m_Api.TakeVertexInputStale());
    }
    m_Api.SetProgram(0, false, 0, 0);
    uint32_t deleted = program;
    m_Api.DeleteProgram(deleted);
}
} // namespace
