/*
 * Exercises compiling, linking, checking and deleting shaders and programs on an ES 3.0 context,
 * with real driver results for the sources below. The flow is compile, check, create with shaders,
 * link, check, delete; a failed check deletes the object and writes kGLNoName into the caller's
 * variable. Console captures and call recorders are set up just before the step under test, so
 * their counts belong to that step. Where a case depends on log or source lengths, the fixture
 * swaps two GL query entry points for scripted ones and puts them back at teardown.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"

#include <algorithm>

namespace
{
// Passes zw on as a vec2 varying, which is what the good fragment shader declares and the
// mismatched one contradicts.
const char kGoodVertex[] = "#version 300 es\nin vec4 vertex;\nout vec2 uv;\nvoid main()\n{\n    uv = vertex.zw;\n"
                           "    gl_Position = vec4(vertex.xy, 0.0, 1.0);\n}\n";
const char kGoodFragment[] = "#version 300 es\nprecision mediump float;\nin vec2 uv;\nout vec4 color;\nvoid main()\n"
                             "{\n    color = vec4(uv, 0.0, 1.0);\n}\n";
// The varying's type differs from the vertex stage's: each compiles, the pair cannot link.
const char kMismatchedFragment[] = "#version 300 es\nprecision mediump float;\nin vec3 uv;\nout vec4 color;\n"
                                   "void main()\n{\n    color = vec4(uv, 1.0);\n}\n";
// Eight source lines with the third empty, and one undeclared identifier that the driver's log has
// to name.
const char kBrokenFragment[] = "#version 300 es\nprecision mediump float;\n\nout vec4 color;\nvoid main()\n{\n"
                               "    color = undeclaredThing;\n}\n";

// Scripted answers for the status and length queries of shaders and programs; what the
// script does not hold goes to Mesa.
struct ObjectQueries
{
    // Static because GL entry points are plain function pointers with no object to carry state.
    // This copy of the real table answers whatever is not scripted.
    static inline GLEntryPoints s_Real = {};
    static inline GLint s_ShaderLog = -1; // -1: Mesa's answer
    static inline GLint s_ShaderSource = -1;
    static inline GLint s_ProgramLog = -1;

    // Only the two length queries can be overridden. The compile status still comes from the
    // driver, so a shader has to fail for real before a scripted length matters.
    static void GetShaderiv(GLuint shader, GLenum name, GLint* value)
    {
        // Zero is a meaningful scripted answer (no log), so the test is >= 0 and only negative
        // values fall through.
        if (name == GL_INFO_LOG_LENGTH && s_ShaderLog >= 0)
            *value = s_ShaderLog;
        else if (name == GL_SHADER_SOURCE_LENGTH && s_ShaderSource >= 0)
            *value = s_ShaderSource;
        else
            s_Real.glGetShaderiv(shader, name, value);
    }
    static void GetProgramiv(GLuint program, GLenum name, GLint* value)
    {
        if (name == GL_INFO_LOG_LENGTH && s_ProgramLog >= 0)
            *value = s_ProgramLog;
        else
            s_Real.glGetProgramiv(program, name, value);
    }
};

// Owns the swap of the two query entry points; m_Scripted records whether there is anything to put
// back.
class GLShaderObjectsTest : public GLContextTest
{
protected:
    void SetUp() override { InitAndReset(EAGLContext::kAPIOpenGLES3, kGLLevelES30); }
    void TearDown() override
    {
        // The real queries return before the base teardown runs, so nothing after this test
        // reaches the scripted statics.
        if (m_Scripted)
        {
            m_Api.gl.glGetShaderiv = ObjectQueries::s_Real.glGetShaderiv;
            m_Api.gl.glGetProgramiv = ObjectQueries::s_Real.glGetProgramiv;
        }
        GLContextTest::TearDown();
    }
    // Sets the three scripted lengths, -1 leaving a query to the driver. May be called repeatedly
    // within a test, as the table of compile failures does.
    void Script(GLint shaderLog, GLint shaderSource, GLint programLog)
    {
        // Saved on the first call only: a second save would copy the scripted functions into
        // s_Real, and each unscripted query would then call itself without end.
        if (!m_Scripted)
            ObjectQueries::s_Real = m_Api.gl;
        ObjectQueries::s_ShaderLog = shaderLog;
        ObjectQueries::s_ShaderSource = shaderSource;
        ObjectQueries::s_ProgramLog = programLog;
        m_Api.gl.glGetShaderiv = &ObjectQueries::GetShaderiv;
        m_Api.gl.glGetProgramiv = &ObjectQueries::GetProgramiv;
        m_Scripted = true;
    }
    // A failed check is a non-fatal failure, and the name returned is then kGLNoName, since
    // CheckShader overwrites its argument.
    uint32_t Compiled(GLShaderStage stage, const char* source)
    {
        uint32_t shader = m_Api.CompileShader(stage, source);
        EXPECT_TRUE(m_Api.CheckShader(shader)) << source;
        return shader;
    }
    // A program of the two sources, linked, shaders deleted.
    uint32_t Linked(const char* vertexSource, const char* fragmentSource)
    {
        uint32_t vertex = Compiled(kGLStageVertex, vertexSource);
        uint32_t fragment = Compiled(kGLStageFragment, fragmentSource);
        const uint32_t program = m_Api.CreateProgramWithShaders(vertex, 0, 0, 0, fragment);
        // The link result is left unchecked here, so tests can pass a pair that cannot link and
        // look at CheckProgram's report themselves.
        m_Api.LinkProgram(program);
        // GL keeps an attached shader until its program lets go of it, so deleting both here
        // leaves the program intact.
        m_Api.DeleteShader(vertex);
        m_Api.DeleteShader(fragment);
        return program;
    }

    bool m_Scripted = false;
};

TEST_F(GLShaderObjectsTest, AGoodPairCompilesAndLinksWithoutAWord)
{
    // Starts before compiling, so a stray message from any of the compile, link or check steps
    // breaks the zero count below.
    ConsoleCapture console;
    uint32_t program = Linked(kGoodVertex, kGoodFragment);
    EXPECT_TRUE(m_Api.CheckProgram(program));
    // Both values that mean "no program" are ruled out: 0 and kGLNoName.
    EXPECT_NE(0u, program);
    EXPECT_NE(kGLNoName, program);
    EXPECT_EQ(0u, console.Size()) << console.Text();
    m_Api.DeleteProgram(program);
    EXPECT_EQ(kGLNoName, program);
}

TEST_F(GLShaderObjectsTest, ABrokenShaderPrintsItsSourceStageAndLog)
{
    ConsoleCapture console;
    // Compiling hands back a real name even for a bad source; the failure surfaces only in
    // CheckShader.
    uint32_t shader = m_Api.CompileShader(kGLStageFragment, kBrokenFragment);
    ASSERT_NE(0u, shader);
    GLCallRecorder recorder(m_Api);
    EXPECT_FALSE(m_Api.CheckShader(shader));
    EXPECT_EQ(kGLNoName, shader);
    EXPECT_EQ(1, recorder.Count("glDeleteShader"));

    const std::vector<std::string> lines = console.Lines();
    // One heading, eight source lines, the failure line, the stage line and the log make 12.
    // Fatal, because the checks below index up to lines[11].
    ASSERT_EQ(lines.size(), 12u) << console.Text();
    EXPECT_EQ("-------- Shader compilation failed\n", lines[0]);
    // Every line of the source, the empty one too.
    const char* expected[] = {"#version 300 es\n",
                              "precision mediump float;\n",
                              "\n",
                              "out vec4 color;\n",
                              "void main()\n",
                              "{\n",
                              "    color = undeclaredThing;\n",
                              "}\n"};
    // Source line i is console entry 1 + i, after the heading, so each line must arrive as an
    // entry of its own.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ(expected[i], lines[1 + i]) << i;
    EXPECT_EQ("-------- failed compiling:\n", lines[9]);
    EXPECT_EQ("fragment evaluation shader\n", lines[10]);
    EXPECT_NE(std::string::npos, lines[11].find("undeclaredThing")) << "the driver's log: " << lines[11];
}

// Varies the reported lengths while the shader itself really fails to compile. With no usable log
// the source is not printed either, even when the driver still has it.
TEST_F(GLShaderObjectsTest, CompileFailureReportsFollowWhatTheDriverGives)
{
    struct Case
    {
        const char* what;
        // Scripted lengths, -1 for the driver's own answer. GL counts the terminator in a log's
        // length, so 1 means an empty text just as 0 means none.
        GLint log, source;
        bool printsSource, printsLog, logsMissing;
    };
    const Case cases[] = {
        {"an empty log: only the error", 0, -1, false, false, true},
        {"a log holding its terminator only", 1, -1, false, false, true},
        {"a log without a source: only the log", -1, 0, false, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Script(c.log, c.source, -1);
        ConsoleCapture console;
        uint32_t shader = m_Api.CompileShader(kGLStageVertex, "this is no shader");
        EXPECT_FALSE(m_Api.CheckShader(shader));
        EXPECT_EQ(kGLNoName, shader);
        // Comparing against the flag checks both directions: a text that is not expected must be
        // absent.
        EXPECT_EQ(c.printsSource, console.Contains("-------- Shader compilation failed"));
        EXPECT_EQ(c.printsSource, console.Contains("this is no shader"));
        EXPECT_EQ(c.logsMissing, console.Contains("GLSL compilation failed, no infolog provided"));
        if (c.logsMissing)
        {
            EXPECT_EQ(1u, console.Size()) << console.Text();
        }
        if (c.printsLog)
        {
            // Fatal because the next line takes the first entry, which must be the log alone.
            ASSERT_EQ(1u, console.Size()) << console.Text();
            EXPECT_NE(std::string::npos, console.Lines()[0].find("error")) << console.Text();
        }
    }
}

TEST_F(GLShaderObjectsTest, AFailingLinkLogsTheDriversLogAndUnbindsTheCurrentProgram)
{
    // Both shaders compile, but uv is a vec2 on one side and a vec3 on the other, so only the link
    // fails.
    uint32_t program = Linked(kGoodVertex, kMismatchedFragment);
    {
        // As a program is bound before its link is checked: GL refuses the unlinked one.
        ExpectedGraphicsMessages unlinked;
        m_Api.UseProgram(program);
    }
    // The wrapper's cache holds the program although GL refused it, which is the state
    // CheckProgram has to clean up.
    ASSERT_EQ(program, m_Api.GetProgram());

    ConsoleCapture console;
    GLCallRecorder recorder(m_Api);
    EXPECT_FALSE(m_Api.CheckProgram(program));
    EXPECT_EQ(kGLNoName, program);
    EXPECT_TRUE(console.Contains("-------- GLSL link error: ")) << console.Text();
    EXPECT_TRUE(console.Contains("uv")) << "the driver names the varying: " << console.Text();

    // Unbound before it was deleted, and the cache agrees with GL.
    const std::vector<std::string> names = recorder.Names();
    // Finds the first call of each kind. GL defers deleting a program that is in use, so the
    // unbind has to come first.
    const auto use = std::find(names.begin(), names.end(), "glUseProgram");
    const auto deletion = std::find(names.begin(), names.end(), "glDeleteProgram");
    ASSERT_NE(names.end(), use);
    ASSERT_NE(names.end(), deletion);
    EXPECT_LT(use - names.begin(), deletion - names.begin());
    // The recorded call binds program 0 rather than some other program.
    EXPECT_EQ(0, recorder.Of("glUseProgram")[0].args[0]);
    // The cached name and GL's own state are compared separately, since a stale cache could skip a
    // later bind.
    EXPECT_EQ(0u, m_Api.GetProgram());
    EXPECT_EQ(0, m_Api.GetInteger(GL_CURRENT_PROGRAM));
}

TEST_F(GLShaderObjectsTest, ALinkFailureWithoutALogSaysSo)
{
    // Only the program's log length is scripted, as 0; the link still fails in the driver, so just
    // the wording changes.
    Script(-1, -1, 0);
    uint32_t program = Linked(kGoodVertex, kMismatchedFragment);
    ConsoleCapture console;
    EXPECT_FALSE(m_Api.CheckProgram(program));
    EXPECT_EQ(kGLNoName, program);
    EXPECT_TRUE(console.Contains("-------- GLSL link failed, no info log provided.")) << console.Text();
    EXPECT_FALSE(console.Contains("GLSL link error"));
}

TEST_F(GLShaderObjectsTest, DeletingAProgramThatIsNotCurrentLeavesTheCurrentOne)
{
    uint32_t current = Linked(kGoodVertex, kGoodFragment);
    uint32_t other = Linked(kGoodVertex, kGoodFragment);
    m_Api.UseProgram(current);
    GLCallRecorder recorder(m_Api);
    m_Api.DeleteProgram(other);
    // Deleting a program that is not bound must cost no glUseProgram; deleting the bound one
    // resets the cache and GL to 0.
    EXPECT_EQ(0, recorder.Count("glUseProgram"));
    EXPECT_EQ(current, m_Api.GetProgram());
    m_Api.DeleteProgram(current);
    EXPECT_EQ(0u, m_Api.GetProgram());
    EXPECT_EQ(0, m_Api.GetInteger(GL_CURRENT_PROGRAM));
}

TEST_F(GLShaderObjectsTest, ProgramsAttachTheGivenShadersInOrderAndDeletionsIgnoreNoNames)
{
    uint32_t vertex = Compiled(kGLStageVertex, kGoodVertex);
    uint32_t fragment = Compiled(kGLStageFragment, kGoodFragment);
    GLCallRecorder recorder(m_Api);
    // The three zeros are stages without a shader and must produce no attach call, hence exactly
    // two below.
    uint32_t program = m_Api.CreateProgramWithShaders(vertex, 0, 0, 0, fragment);
    const std::vector<GLRecordedCall> attached = recorder.Of("glAttachShader");
    ASSERT_EQ(2u, attached.size());
    // args[1] is the shader in glAttachShader; args[0] is the program.
    EXPECT_EQ(int64_t(vertex), attached[0].args[1]);
    EXPECT_EQ(int64_t(fragment), attached[1].args[1]);
    EXPECT_EQ(0, recorder.Count("glLinkProgram")) << "linking is the caller's";

    recorder.Clear();
    for (uint32_t none : {0u, kGLNoName})
    {
        // Copies, because the delete calls take a variable they may overwrite. A 0 must stay 0
        // here rather than turn into kGLNoName.
        uint32_t shader = none;
        uint32_t nothing = none;
        m_Api.DeleteShader(shader);
        m_Api.DeleteProgram(nothing);
        EXPECT_EQ(none, shader);
        EXPECT_EQ(none, nothing);
    }
    EXPECT_EQ(0, recorder.Count("glDeleteShader"));
    EXPECT_EQ(0, recorder.Count("glDeleteProgram"));
    m_Api.DeleteShader(vertex);
    m_Api.DeleteShader(fragment);
    m_Api.DeleteProgram(program);
}
} // namespace
