/*
 * Checks a render-state cache against a live ES 3.0 context: equal descriptions share one cached
 * object, and applying a state sends GL just the calls whose values differ from what is applied
 * already. The fixture creates the context, resets the API's record and then the cache, so a test
 * begins from the defaults. A test then creates states, opens a GLCallRecorder, applies the states
 * and counts the calls made. Clearing the recorder drops the recorded calls but not the applied
 * state, so the steps within a test depend on their order.
 */
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLDeviceState.h"

namespace
{
class GLDeviceStateTest : public GLContextTest
{
protected:
    // The context must exist first, since the record takes its handle from GetCurrentContext(). A
    // fatal failure inside InitAt returns from that helper alone, so it is checked here before the
    // record and the cache are reset.
    void SetUp() override
    {
        InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
        ASSERT_FALSE(HasFatalFailure());
        m_Record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Record);
        // With false, the state that writes no colour works through the colour mask; the no-colour
        // test below builds a second cache with true to see the other form.
        m_State.ResetDefaults(false);
    }

    // Gives each render target the same mask and factors, with colour and alpha alike, so a test
    // can vary one value at a time. Whatever is not set here, the blend operations included, stays
    // 0.
    static BlendStateDesc Blend(uint8_t mask, uint8_t src, uint8_t dst)
    {
        BlendStateDesc desc;
        std::memset(&desc, 0, sizeof(desc));
        for (BlendTargetDesc& target : desc.renderTargets)
        {
            target.writeMask = mask;
            target.srcBlend = target.srcBlendAlpha = src;
            target.dstBlend = target.dstBlendAlpha = dst;
        }
        return desc;
    }
    // Depth clip is on in each description made here, so two of them differ only by the three
    // arguments.
    static RasterStateDesc Raster(int cull, int bias, float slope)
    {
        RasterStateDesc desc;
        std::memset(&desc, 0, sizeof(desc));
        desc.cullMode = cull;
        desc.depthBias = bias;
        desc.slopeScaledDepthBias = slope;
        desc.depthClip = 1;
        return desc;
    }

    GLContextRecord m_Record = {};
    GLDeviceState m_State;
};

TEST_F(GLDeviceStateTest, EqualDescriptionsGiveOneObject)
{
    // The create calls return pointers, so equality means the very same object and not just equal
    // contents. The second pair differs in the destination factor alone, 6 against 7, which is
    // enough for a separate object.
    EXPECT_EQ(m_State.CreateBlendState(Blend(15, 5, 6)), m_State.CreateBlendState(Blend(15, 5, 6)));
    EXPECT_NE(m_State.CreateBlendState(Blend(15, 5, 6)), m_State.CreateBlendState(Blend(15, 5, 7)));
    const DepthStateDesc depth = {1, 4};
    EXPECT_EQ(m_State.CreateDepthState(depth), m_State.CreateDepthState(depth));
    StencilStateDesc stencil;
    // Zeroing first gives the fields that are not set below a known value.
    std::memset(&stencil, 0, sizeof(stencil));
    stencil.stencilEnable = 1;
    stencil.readMask = stencil.writeMask = 255;
    EXPECT_EQ(m_State.CreateStencilState(stencil), m_State.CreateStencilState(stencil));
    EXPECT_EQ(m_State.CreateRasterState(Raster(2, 0, 0)), m_State.CreateRasterState(Raster(2, 0, 0)));
    EXPECT_NE(m_State.CreateRasterState(Raster(2, 0, 0)), m_State.CreateRasterState(Raster(1, 0, 0)));
}

TEST_F(GLDeviceStateTest, DepthReachesGLOnlyWhereItDiffers)
{
    // Both states have comparison 2 and differ only in the write flag, so going from one to the
    // other should cost a glDepthMask and no glDepthFunc.
    const CachedDepthState* lessWrite = m_State.CreateDepthState({1, 2});
    const CachedDepthState* lessNoWrite = m_State.CreateDepthState({0, 2});
    GLCallRecorder recorder(m_Api);
    m_State.SetDepthState(lessWrite, false);
    m_State.SetDepthState(lessWrite, false);
    EXPECT_EQ(1, recorder.Count("glDepthFunc"));
    EXPECT_EQ(1, recorder.Count("glDepthMask"));
    recorder.Clear();
    m_State.SetDepthState(lessNoWrite, false);
    EXPECT_EQ(0, recorder.Count("glDepthFunc"));
    EXPECT_EQ(1, recorder.Count("glDepthMask"));
    recorder.Clear();
    // The applied state is then the substitute and not the one passed in. Its comparison is
    // GL_ALWAYS where the last one applied was 2, hence one glDepthFunc.
    m_State.SetDepthState(lessWrite, true);
    EXPECT_EQ(m_State.GetDefaultDepth(), m_State.GetAppliedDepth()) << "no depth surface: the default state";
    ASSERT_EQ(1, recorder.Count("glDepthFunc"));
    EXPECT_EQ(GL_ALWAYS, recorder.Of("glDepthFunc")[0].args[0]);
}

TEST_F(GLDeviceStateTest, ABlendStateWritingNoColourIsTheDevicesNoColourState)
{
    // The factors 5 and 6 have no effect with a write mask of 0: the shared no-colour object is
    // applied in place of this one, and no blend function reaches GL.
    const CachedBlendState* none = m_State.CreateBlendState(Blend(0, 5, 6));
    GLCallRecorder recorder(m_Api);
    m_State.SetBlendState(none, 1, false);
    EXPECT_EQ(m_State.GetNoColorBlend(), m_State.GetAppliedBlend());
    ASSERT_EQ(1, recorder.Count("glColorMask"));
    EXPECT_EQ((std::vector<int64_t>{0, 0, 0, 0}), recorder.Of("glColorMask")[0].args);
    EXPECT_EQ(0, recorder.Count("glBlendFuncSeparate"));

    // Here the mask stays fully on and blending keeps the target as it was: source times GL_ZERO
    // plus destination times GL_ONE is the destination. The mask call of all ones is needed
    // because the first half of the test left GL's mask at zeros.
    GLDeviceState workaround;
    workaround.ResetDefaults(true);
    recorder.Clear();
    workaround.SetBlendState(workaround.CreateBlendState(Blend(0, 5, 6)), 1, false);
    ASSERT_EQ(1, recorder.Count("glBlendFuncSeparate"));
    EXPECT_EQ((std::vector<int64_t>{GL_ZERO, GL_ONE, GL_ZERO, GL_ONE}), recorder.Of("glBlendFuncSeparate")[0].args);
    EXPECT_EQ((std::vector<int64_t>{1, 1, 1, 1}), recorder.Of("glColorMask")[0].args);
}

TEST_F(GLDeviceStateTest, BlendingTurnsOnOnceAndFactorsChangeAlone)
{
    // The two states share the mask 15 and the zeroed blend operations and differ only in their
    // factors, so the change to additive needs the blend function alone.
    const CachedBlendState* alpha = m_State.CreateBlendState(Blend(15, 5, 10));
    const CachedBlendState* additive = m_State.CreateBlendState(Blend(15, 1, 1));
    GLCallRecorder recorder(m_Api);
    m_State.SetBlendState(alpha, 1, false);
    m_State.SetBlendState(alpha, 1, false);
    EXPECT_EQ(1, recorder.Count("glEnable"));
    EXPECT_EQ(1, recorder.Count("glBlendFuncSeparate"));
    EXPECT_EQ(1, recorder.Count("glBlendEquationSeparate"));
    recorder.Clear();
    m_State.SetBlendState(additive, 1, false);
    EXPECT_EQ(0, recorder.Count("glEnable"));
    EXPECT_EQ(0, recorder.Count("glColorMask"));
    EXPECT_EQ(1, recorder.Count("glBlendFuncSeparate"));
    EXPECT_EQ(0, recorder.Count("glBlendEquationSeparate"));
}

TEST_F(GLDeviceStateTest, GlobalBiasesAndForcedCullFilterTheRasterState)
{
    // The global values add to the state's own: depth bias 1 with 1.5 is kept as the whole number
    // 2, and slope 0.5 with 1.0 gives 1.5.
    const CachedRasterState* state = m_State.CreateRasterState(Raster(2, 1, 0.5f));
    GLCallRecorder recorder(m_Api);
    m_State.SetGlobalDepthBias(1.5f, 1.0f);
    m_State.SetRasterState(state);
    ASSERT_EQ(1, recorder.Count("glPolygonOffset"));
    // The call records floats truncated: slope 1.5 -> 1, units 2.
    EXPECT_EQ(2, recorder.Of("glPolygonOffset")[0].args[1]);
    EXPECT_EQ(2, m_State.GetAppliedRaster()->desc.depthBias);
    EXPECT_FLOAT_EQ(1.5f, m_State.GetAppliedRaster()->desc.slopeScaledDepthBias);

    recorder.Clear();
    // Forcing a cull mode takes effect at once on the state already applied, with no new
    // SetRasterState.
    m_State.SetForcedCullMode(kGLCullOff);
    EXPECT_EQ(static_cast<int>(kGLCullOff), m_State.GetAppliedRaster()->desc.cullMode);
    EXPECT_EQ(1, recorder.Count("glDisable")) << "culling off";
    recorder.Clear();
    m_State.SetRasterState(m_State.CreateRasterState(Raster(1, 3, 0)));
    EXPECT_EQ(static_cast<int>(kGLCullOff), m_State.GetAppliedRaster()->desc.cullMode) << "forced for every state";
    // A value of -1 lifts the override. The cull mode 1 of the last state set comes back, so the
    // cache has to remember the state asked for as well as the one it derived.
    m_State.SetForcedCullMode(-1);
    EXPECT_EQ(1, m_State.GetAppliedRaster()->desc.cullMode);

    // The recorder is cleared after the bias change so that only the next SetRasterState counts.
    // Its offsets are zero, which still takes one glPolygonOffset to replace the earlier values,
    // and leaves the fill offset disabled.
    m_State.SetGlobalDepthBias(0, 0);
    recorder.Clear();
    m_State.SetRasterState(m_State.CreateRasterState(Raster(1, 0, 0)));
    EXPECT_EQ(1, recorder.Count("glPolygonOffset"));
    EXPECT_FALSE(m_Api.IsCapabilityEnabled(kGLPolygonOffsetFill));
    // The count is read once the state has been applied, so applying an equal one must add neither
    // a source state nor a derived one.
    const size_t states = m_State.GetRasterStateCount();
    m_State.SetRasterState(m_State.CreateRasterState(Raster(1, 0, 0)));
    EXPECT_EQ(states, m_State.GetRasterStateCount()) << "derived states are interned too";
}

// The front face is GL_CCW when exactly one of the two flags is set and GL_CW otherwise. The steps
// go through winding and inversion as 0/0, 0/1, 1/1 and 1/0, so each one flips the face and must
// reach GL.
TEST_F(GLDeviceStateTest, FrontFaceFollowsWhicheverFlagChangesLast)
{
    GLCallRecorder recorder(m_Api);
    m_State.SetWinding(false);
    m_State.SetInvertCulling(true);
    m_State.SetWinding(true);
    m_State.SetInvertCulling(false);
    const std::vector<GLRecordedCall> calls = recorder.Of("glFrontFace");
    ASSERT_EQ(4u, calls.size());
    EXPECT_EQ(GL_CW, calls[0].args[0]);
    EXPECT_EQ(GL_CCW, calls[1].args[0]);
    EXPECT_EQ(GL_CW, calls[2].args[0]);
    EXPECT_EQ(GL_CCW, calls[3].args[0]);
}
} // namespace
