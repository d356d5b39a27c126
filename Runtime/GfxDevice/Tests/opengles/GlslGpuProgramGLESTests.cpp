/*
 * Checks how a GLSL source with VERTEX and FRAGMENT blocks becomes a linked GL program, how its
 * uniforms, samplers and blocks are reflected into a parameter layout, and how values travel
 * through that layout to GL. The fixture opens an ES 3.0 context and builds programs through Make,
 * which keeps the layout alive for the test. The value tests depend on order: fill a property
 * sheet, let the layout write it out as bytes, create a buffer for the uniform block, then apply
 * the bytes to the program. The factory test bypasses Make and varies the current device instead.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/PropertyIdTestSupport.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/opengles/ConstantBuffersGLES.h"
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"
#include "Runtime/GfxDevice/opengles/UniformReflectionGLES.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

namespace
{
// Each loose uniform feeds an output, because a linker may drop unused ones and reflection would
// then not see them. Reading weights[7], the last element, matters for the same reason: GL may
// report an array only up to its highest used index, and the tests expect a size of 8.
const char kES3Program[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_MatrixVP;
uniform vec4 qorvat_mtx4x4_Bones[4];
uniform float weights[8];
out lowp vec4 color;
void main()
{
    mat4 bones = mat4(qorvat_mtx4x4_Bones[0], qorvat_mtx4x4_Bones[1], qorvat_mtx4x4_Bones[2], qorvat_mtx4x4_Bones[3]);
    gl_Position = virel_MatrixVP * bones * _glesVertex * weights[7];
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform vec4 _Tint;
uniform sampler2D _MainTex;
uniform mediump sampler2DShadow qorvat_zcmp_Shadow;
layout(std140) uniform VirelInstancing_Props { vec4 instanceColor; float instanceScale; };
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = color * _Tint * texture(_MainTex, vec2(0.5)) * texture(qorvat_zcmp_Shadow, vec3(0.5)) * instanceColor * instanceScale;
}
#endif
)";

class GLSLProgramTest : public GLContextTest
{
protected:
    void SetUp() override
    {
        InitAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30);
        // A fatal assertion inside InitAt returns only from InitAt, so it is checked again here
        // before the context is used.
        ASSERT_FALSE(HasFatalFailure());
        m_Record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Record);
    }

    // Builds a program of type 4 and takes ownership of the layout the constructor left in the
    // output. The output's raw layout pointer stays valid only until the next Make call or the end
    // of the test, since m_Layout deletes the old layout when it is reset. A failed build leaves
    // m_Layout null, so tests assert IsSupported before they read it.
    std::unique_ptr<GlslGpuProgramGLES> Make(const char* source, GpuProgramCreationOutput& output)
    {
        output.usedPropertyNames = &m_Used;
        output.name = "test shader";
        std::unique_ptr<GlslGpuProgramGLES> program(new GlslGpuProgramGLES(4, core::string(source), output));
        m_Layout.reset(output.layout);
        return program;
    }

    GLContextRecord m_Record = {};
    // Reached by the program's constructor through the pointer Make stores in the output. The
    // fixture does not clear it between Make calls.
    dynamic_array<int32_t> m_Used;
    std::unique_ptr<GpuProgramParamLayout> m_Layout;
};

TEST_F(GLSLProgramTest, ACombinedSourceLinksWithAttributesBoundByName)
{
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program = Make(kES3Program, output);
    ASSERT_TRUE(program->IsSupported());
    EXPECT_EQ(kGpuProgramKindGLSL, program->GetProgramKind());
    ASSERT_NE(0u, program->GetGLProgram());
    EXPECT_EQ(0, m_Api.gl.glGetAttribLocation(program->GetGLProgram(), "_glesVertex"));
    EXPECT_EQ(1, m_Api.gl.glGetAttribLocation(program->GetGLProgram(), "_glesColor"));
    // Mask bits number vertex channels, not attribute locations: _glesColor sits at location 1 but
    // sets bit 2, so the two attributes give 1 + 4 = 5.
    EXPECT_EQ(0x5u, output.channelMask); // position and colour
    EXPECT_TRUE(program->HasStage(kGLStageVertex));
    EXPECT_TRUE(program->HasStage(kGLStageFragment));
    EXPECT_FALSE(program->HasStage(kGLStageGeometry));
}

TEST_F(GLSLProgramTest, ReflectionReadsValuesSamplersAndBlocks)
{
    GpuProgramCreationOutput output;
    // Must exist before Make, because the glUniform1i calls counted below are issued while the
    // program is being built.
    GLCallRecorder recorder(m_Api);
    std::unique_ptr<GlslGpuProgramGLES> program = Make(kES3Program, output);
    ASSERT_TRUE(program->IsSupported());
    const GpuProgramParamLayout& layout = *m_Layout;

    const GpuProgramValueParam* bones = nullptr;
    const GpuProgramValueParam* weights = nullptr;
    const GpuProgramValueParam* tint = nullptr;
    // Parameters are looked up by name, so the test does not depend on the order in which the
    // driver lists uniforms.
    for (const GpuProgramValueParam& param : layout.GlobalValues().values)
    {
        if (param.name == Id("_Bones"))
            bones = &param;
        if (param.name == Id("weights"))
            weights = &param;
        if (param.name == Id("_Tint"))
            tint = &param;
    }
    ASSERT_NE(nullptr, bones) << "the vector array marked as a matrix goes under its bare name";
    // An arraySize of 0 means a single value. The four vec4 elements count as one 4x4 matrix, so
    // they give 0 here, while weights[8] gives 8.
    EXPECT_EQ(0, bones->arraySize);
    EXPECT_EQ(kGpuParamMatrix | kGpuParamVectorArray, bones->flags);
    EXPECT_EQ(4, bones->rows);
    EXPECT_EQ(4, bones->columns);
    ASSERT_NE(nullptr, weights);
    EXPECT_EQ(8, weights->arraySize);
    ASSERT_NE(nullptr, tint);
    EXPECT_EQ(0, tint->arraySize);
    EXPECT_EQ(4, tint->columns);
    bool viewProjection = false;
    for (const GpuProgramValueParam& param : layout.GlobalValues().values)
        viewProjection |= param.name == static_cast<int32_t>(kBuiltinCodeMatrix | 3u);
    EXPECT_TRUE(viewProjection) << "a builtin matrix other than the object's two stays a value";
    // The same matrix is also reachable through the per-draw table; an index of 0 or more means it
    // was found in the program.
    EXPECT_GE(layout.BuiltinMatrix(kPerDrawViewProjection).index, 0);

    ASSERT_EQ(2u, layout.Textures().size());
    // Units are handed out from 0 in layout order. Which sampler gets which unit is left open, so
    // the shadow sampler is searched for in both entries.
    EXPECT_EQ(0, layout.Textures()[0].unit);
    EXPECT_EQ(1, layout.Textures()[1].unit);
    bool shadowFound = false;
    for (const GpuProgramTextureParam& texture : layout.Textures())
        shadowFound |= texture.name == Id("_Shadow");
    EXPECT_TRUE(shadowFound) << "the depth-compare mark is dropped from the name";
    // One call for each sampler, tying it to its unit at creation.
    EXPECT_EQ(2, recorder.Count("glUniform1i"));

    ASSERT_EQ(1u, layout.ConstantBuffers().size());
    const GpuProgramConstantBuffer& block = layout.ConstantBuffers()[0];
    EXPECT_TRUE(block.isInstancing);
    EXPECT_EQ(Id("VirelInstancing_Props"), block.name);
    EXPECT_EQ(2u, block.list.values.size());
    // Under std140 the vec4 takes bytes 0 to 15 and the float bytes 16 to 19, so 20 is the least
    // possible size. A driver may round the block up, for example to 32, hence the lower bound
    // instead of an exact match.
    EXPECT_GE(block.size, 20);

    // Ordinary names only, once each.
    for (int32_t id : m_Used)
        EXPECT_FALSE(FastPropertyName::IsBuiltin(id));
    EXPECT_NE(nullptr, std::find(m_Used.begin(), m_Used.end(), Id("_Tint")));
}

TEST_F(GLSLProgramTest, FailuresLeaveAnUnsupportedProgram)
{
    struct Case
    {
        const char* what;
        const char* source;
        const char* expected;
    };
    // The first source fails on an undeclared identifier. In the second, both stages compile
    // alone, but the fragment stage reads an input that the vertex stage never writes, so the
    // error appears only at link time.
    const Case cases[] = {
        {"a vertex stage that does not compile",
         "#version 300 es\n#ifdef VERTEX\nvoid main() { gl_Position = undefinedThing; }\n#endif\n#ifdef FRAGMENT\n"
         "out highp vec4 c; void main() { c = vec4(1.0); }\n#endif\n",
         "-------- Shader compilation failed"},
        {"stages that do not link",
         "#version 300 es\n#ifdef VERTEX\nvoid main() { gl_Position = vec4(0.0); }\n#endif\n#ifdef FRAGMENT\n"
         "in highp vec4 missing; out highp vec4 c; void main() { c = missing; }\n#endif\n",
         "GLSL link error"},
        {"a source with no stage blocks", "garbage that is no shader", "-------- Shader compilation failed"},
    };
    for (const Case& c : cases)
    {
        // A fresh capture for each case keeps a message from an earlier failure from satisfying a
        // later check.
        ConsoleCapture console;
        GpuProgramCreationOutput output;
        std::unique_ptr<GlslGpuProgramGLES> program = Make(c.source, output);
        EXPECT_FALSE(program->IsSupported()) << c.what;
        EXPECT_EQ(nullptr, output.layout) << c.what;
        const std::string text = console.Text();
        EXPECT_NE(std::string::npos, text.find(c.expected)) << c.what << ": " << text;
        // The quoted name is the one Make puts in the output before construction.
        EXPECT_NE(std::string::npos, text.find("Note: Creation of internal variant of shader 'test shader' failed."))
            << c.what;
    }
}

TEST_F(GLSLProgramTest, TooManyAttributesAreLoggedAndTheProgramStillLinks)
{
    // The limit is changed before the program is built; with 2 allowed, the source's two
    // attributes fit exactly.
    GetGraphicsCaps().maxVertexAttributes = 2;
    ConsoleCapture console;
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program = Make(kES3Program, output);
    // Two names fit; _glesColor is the second, so nothing overflows here.
    EXPECT_TRUE(program->IsSupported());
    EXPECT_EQ(0x5u, output.channelMask);

    GetGraphicsCaps().maxVertexAttributes = 1;
    GpuProgramCreationOutput second;
    // Built without Make so that m_Layout keeps the first program's layout; the local pointer
    // below owns this one.
    std::unique_ptr<GlslGpuProgramGLES> crowded(new GlslGpuProgramGLES(4, core::string(kES3Program), second));
    std::unique_ptr<GpuProgramParamLayout> layout(second.layout);
    EXPECT_TRUE(crowded->IsSupported());
    // Once the attributes exceed the limit, the mask has all bits set instead of the 0x5 seen
    // above.
    EXPECT_EQ(0xFFFFFFFFu, second.channelMask);
    // The capture spans both builds, but the limit of 1 in the text ties the message to the
    // second.
    EXPECT_NE(std::string::npos,
              console.Text().find("Shader uses too many vertex attributes for this platform (max is 1)"));
}

TEST_F(GLSLProgramTest, TheVertexStageGetsNoTexturesWhereTheyAreUnsupported)
{
    // The shader itself is valid GLSL ES 1.00; this capability flag is what makes the build fail,
    // even if the driver could sample in the vertex stage.
    GetGraphicsCaps().hasVertexTextures = false;
    ConsoleCapture console;
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program = Make(
        "#version 100\n#ifdef VERTEX\nuniform sampler2D t; attribute vec4 _glesVertex;\nvoid main() { gl_Position = "
        "texture2D(t, _glesVertex.xy); }\n#endif\n#ifdef FRAGMENT\nvoid main() { gl_FragColor = vec4(1.0); }\n#endif\n",
        output);
    EXPECT_FALSE(program->IsSupported());
    EXPECT_NE(std::string::npos, console.Text().find("GLES20: vprog textures are used, but not supported."));
}

TEST_F(GLSLProgramTest, ESOneSourcesGetTheirFragmentPrecision)
{
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program =
        Make("#version 100\n#ifdef VERTEX\nattribute vec4 in_POSITION0;\nvoid main() { gl_Position = in_POSITION0; "
             "}\n#endif\n"
             "#ifdef FRAGMENT\nuniform vec4 c;\nvoid main() { gl_FragColor = c; }\n#endif\n",
             output);
    // GLSL ES gives fragment floats no default precision, so the plain vec4 uniform would not
    // compile as written.
    EXPECT_TRUE(program->IsSupported()) << "the fragment stage compiles only with the inserted precision";
    // in_POSITION0 maps to the same channel bit as _glesVertex.
    EXPECT_EQ(0x1u, output.channelMask);
}

TEST_F(GLSLProgramTest, ApplicationSendsOnlyChangedSmallValues)
{
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program = Make(kES3Program, output);
    ASSERT_TRUE(program->IsSupported());
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    const float tint[4] = {1, 0.5f, 0.25f, 1};
    sheet->SetVector(Id("_Tint"), tint, 0);
    const float colour[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    sheet->SetVector(Id("instanceColor"), colour, 0);
    Matrix4x4f bones;
    bones.MakeIdentity();
    sheet->SetMatrix(Id("_Bones"), &bones, 0);

    dynamic_array<uint8_t> values;
    // Writes the sheet's values out as the byte array that ApplyProgramParameters reads; later
    // changes to the sheet would need another WriteValues call.
    m_Layout->WriteValues(sheet, nullptr, values, 0, nullptr, nullptr);
    ConstantBufferSetGLES buffers;
    // Created under the block's name and its reflected size, the same pair that Find is given
    // further down.
    const int block = buffers.Create(Id("VirelInstancing_Props"),
                                     static_cast<uint32_t>(m_Layout->ConstantBuffers()[0].size), nullptr);
    {
        GLCallRecorder recorder(m_Api);
        ApplyProgramParameters(*program, *m_Layout, values.data(), buffers, nullptr);
        ApplyProgramParameters(*program, *m_Layout, values.data(), buffers, nullptr);
        // _Tint once; the bones as four vectors at both applications; the projection matrix
        // (not compared) at both.
        int tintCalls = 0;
        int boneCalls = 0;
        for (const GLRecordedCall& call : recorder.Of("glUniform4fv"))
        {
            // The second argument of glUniform4fv is the element count, which tells the calls
            // apart: _Tint is sent as 1 vector, the bones as 4.
            tintCalls += call.args[1] == 1 ? 1 : 0;
            boneCalls += call.args[1] == 4 ? 1 : 0;
        }
        EXPECT_EQ(1, tintCalls);
        EXPECT_EQ(2, boneCalls);
        // One matrix uniform, sent at each of the two applications. The bones are not counted here
        // because they go out as vectors.
        EXPECT_EQ(2, recorder.Count("glUniformMatrix4fv"));
    }
    // The block member went to the buffer's copy, at its offset.
    const GpuProgramConstantBuffer& cb = m_Layout->ConstantBuffers()[0];
    for (const GpuProgramValueParam& member : cb.list.values)
    {
        if (member.name == Id("instanceColor"))
        {
            EXPECT_EQ(0, std::memcmp(buffers.GetBytes(block) + member.index, colour, sizeof(colour)));
        }
    }
    EXPECT_EQ(block, buffers.Find(Id("VirelInstancing_Props"), static_cast<uint32_t>(cb.size)));
    EXPECT_EQ(0, buffers.GetBindingPoint(block));
    sheet->Release();
}

// A vec3 member followed by a float in the same 16 bytes keeps the float when the vector is
// written.
TEST_F(GLSLProgramTest, BlockVectorsWriteOnlyTheirOwnLanes)
{
    GpuProgramCreationOutput output;
    std::unique_ptr<GlslGpuProgramGLES> program =
        Make("#version 300 es\n#ifdef VERTEX\nlayout(std140) uniform Block { vec3 dir; float scale; };\n"
             "void main() { gl_Position = vec4(dir * scale, 1.0); }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\n"
             "void main() { c = vec4(1.0); }\n#endif\n",
             output);
    ASSERT_TRUE(program->IsSupported());
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    // The 99 is a marker: the shader's dir has three components, so this fourth lane must not
    // reach the block. If it were written after scale, stored[3] would read 99 instead of 5.
    const float dir[4] = {1, 2, 3, 99};
    sheet->SetVector(Id("dir"), dir, 0);
    sheet->SetFloat(Id("scale"), 0, 5.0f);
    dynamic_array<uint8_t> values;
    m_Layout->WriteValues(sheet, nullptr, values, 0, nullptr, nullptr);
    ConstantBufferSetGLES buffers;
    // std140 puts dir at bytes 0 to 11 and scale at 12 to 15, which makes the block exactly 16
    // bytes.
    const int block = buffers.Create(Id("Block"), 16, nullptr);
    ApplyProgramParameters(*program, *m_Layout, values.data(), buffers, nullptr);
    float stored[4];
    std::memcpy(stored, buffers.GetBytes(block), sizeof(stored));
    EXPECT_EQ(1.0f, stored[0]);
    EXPECT_EQ(3.0f, stored[2]);
    EXPECT_EQ(5.0f, stored[3]);
    sheet->Release();
}

// A real device of the renderer that answers the program-type question as that back end does.
class ProgramFactoryDevice : public TestDevice
{
public:
    explicit ProgramFactoryDevice(GfxRendererType renderer) { SetRendererType(renderer); }
    bool IsProgramTypeUnusable(int programType) const override
    {
        // Metal keeps the base device's answer; other renderers ask the GLES rule, which judges
        // types against the current GLES level.
        return GetRenderer() == kGfxRendererMetal ? TestDevice::IsProgramTypeUnusable(programType)
                                                  : IsGpuProgramTypeUnusableGLES(programType);
    }
};

TEST_F(GLSLProgramTest, TheFactoryPicksProgramsByTypeAndRenderer)
{
    GfxDeviceTestScope scope;
    ProgramFactoryDevice gles(kGfxRendererOpenGLES3x);
    ProgramFactoryDevice metal(kGfxRendererMetal);
    struct Case
    {
        GfxDevice* device;
        int type;
        bool program;
        bool unusable;
        bool warning;
    };
    // ES 3.0 lists GLSL type 4 only; an unknown type is left for the factory to report.
    const Case cases[] = {
        {&gles, 1, false, true, false},  {&gles, 4, true, false, false},   {&gles, 5, false, true, false},
        {&gles, 9, false, true, false},  {&gles, 25, false, true, false},  {&gles, 26, false, false, true},
        {&metal, 4, false, true, false}, {&metal, 23, false, true, false},
    };
    for (const Case& c : cases)
    {
        // Neither factory call below takes a device, so the current one decides the result: type 4
        // yields a program under the GLES device and is unusable under Metal.
        SetRealGfxDevice(c.device);
        ConsoleCapture console;
        GpuProgramCreationOutput output;
        std::unique_ptr<GpuProgram> program(CreateGpuProgramGLES(c.type, core::string(kES3Program), output));
        // Takes the layout from the output so that it is freed at the end of each pass.
        std::unique_ptr<GpuProgramParamLayout> layout(output.layout);
        EXPECT_EQ(c.program, program != nullptr) << c.type;
        EXPECT_EQ(c.unusable, IsGpuProgramTypeUnusable(c.type)) << c.type;
        // Compares presence with the expected flag, so rows without a warning also prove that none
        // was logged. Only type 26 expects one: it yields no program yet is not reported as
        // unusable.
        EXPECT_EQ(c.warning, console.Text().find("GpuProgram creation error: shader program type is unrecognised. You "
                                                 "might have a precompiled shader asset from an old Virel version.") !=
                                 std::string::npos)
            << c.type;
    }
    // The devices live on this function's stack, so the global pointer must be cleared before they
    // are destroyed.
    SetRealGfxDevice(nullptr);
}
} // namespace
