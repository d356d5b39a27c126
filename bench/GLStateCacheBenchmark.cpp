// A frame's typical state changes on the OpenGL ES device, on llvmpipe headless: 200 draws'
// worth of program, texture, blend, depth, cull, buffer and vertex-attribute settings, most
// of them repeating the draw before, made through the GL state cache against the same calls
// made straight to GL. Each run reports the GL calls one frame makes; the cache issues a
// fraction of them and stays at least as fast as calling GL every time.
#include "bench/BenchmarkMain.h"
#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
constexpr int kDraws = 200;

EAGLContext* s_Context = nullptr;
GLApi* s_Api = nullptr;
GLContextRecord s_Record;
GLuint s_Programs[3];
GLuint s_Textures[4];
GLuint s_Buffers[2];
// Only ever grows. Each benchmark reads it before and after a frame and reports the difference.
long s_GLCalls = 0;
// The entry points as they were before CountCalls replaced them. The forwarders must call through
// this copy: going through s_Api->gl would make them call themselves without end.
GLEntryPoints s_Real;

// Counting forwarders for the entry points the frame uses.
void CountedEnable(GLenum cap)
{
    ++s_GLCalls;
    s_Real.glEnable(cap);
}
void CountedDisable(GLenum cap)
{
    ++s_GLCalls;
    s_Real.glDisable(cap);
}
void CountedUseProgram(GLuint program)
{
    ++s_GLCalls;
    s_Real.glUseProgram(program);
}
void CountedActiveTexture(GLenum unit)
{
    ++s_GLCalls;
    s_Real.glActiveTexture(unit);
}
void CountedBindTexture(GLenum target, GLuint texture)
{
    ++s_GLCalls;
    s_Real.glBindTexture(target, texture);
}
void CountedBindBuffer(GLenum target, GLuint buffer)
{
    ++s_GLCalls;
    s_Real.glBindBuffer(target, buffer);
}
void CountedCullFace(GLenum face)
{
    ++s_GLCalls;
    s_Real.glCullFace(face);
}
void CountedEnableAttribute(GLuint index)
{
    ++s_GLCalls;
    s_Real.glEnableVertexAttribArray(index);
}
void CountedAttributePointer(GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride,
                             const void* offset)
{
    ++s_GLCalls;
    s_Real.glVertexAttribPointer(index, size, type, normalized, stride, offset);
}

// Replaces just the nine entry points that the direct loop calls. A GL call through any other
// entry goes uncounted, so a new kind of state in the frame needs its own forwarder here. Both
// benchmarks call through this table, so each counted call bears the same extra cost on either
// side.
void CountCalls(GLEntryPoints& gl)
{
    gl.glEnable = &CountedEnable;
    gl.glDisable = &CountedDisable;
    gl.glUseProgram = &CountedUseProgram;
    gl.glActiveTexture = &CountedActiveTexture;
    gl.glBindTexture = &CountedBindTexture;
    gl.glBindBuffer = &CountedBindBuffer;
    gl.glCullFace = &CountedCullFace;
    gl.glEnableVertexAttribArray = &CountedEnableAttribute;
    gl.glVertexAttribPointer = &CountedAttributePointer;
}

GLuint MakeProgram()
{
    const GLEntryPoints& gl = s_Api->gl;
    const char* vertex = "attribute vec4 p; void main() { gl_Position = p; }";
    const char* fragment = "precision mediump float; uniform sampler2D t; void main() { gl_FragColor = "
                           "texture2D(t, vec2(0.5)); }";
    const GLuint program = gl.glCreateProgram();
    for (const auto& stage :
         {std::make_pair(GLenum(GL_VERTEX_SHADER), vertex), std::make_pair(GLenum(GL_FRAGMENT_SHADER), fragment)})
    {
        const GLuint shader = gl.glCreateShader(stage.first);
        gl.glShaderSource(shader, 1, &stage.second, nullptr);
        gl.glCompileShader(shader);
        gl.glAttachShader(program, shader);
        // A shader attached to a program is only marked for deletion here and lives on until the
        // program lets go of it.
        gl.glDeleteShader(shader);
    }
    // A location binding takes effect at the next link, so it has to come before glLinkProgram.
    // Both loops feed attribute 0.
    gl.glBindAttribLocation(program, 0, "p");
    gl.glLinkProgram(program);
    return program;
}

void SetUp()
{
    s_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (s_Context == nullptr || !EAGLContext::SetCurrent(s_Context))
        std::abort();
    s_Api = new GLApi();
    GLContextLevel level = kGLLevelES30;
    s_Api->Init(level);
    s_Record = {{0, s_Api->GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
    s_Api->ResetState(s_Record);
    for (GLuint& program : s_Programs)
        program = MakeProgram();
    // This only reserves names; the first bind in a loop creates the objects. They get no images
    // or data, since the loops set state and never draw.
    s_Api->gl.glGenTextures(4, s_Textures);
    s_Api->gl.glGenBuffers(2, s_Buffers);
    // The copy must be taken before CountCalls changes the table. Doing both last also keeps the
    // setup's own GL calls out of the count.
    s_Real = s_Api->gl;
    CountCalls(s_Api->gl);
}

void TearDown()
{
    s_Api->gl = s_Real;
    delete s_Api;
    EAGLContext::Destroy(s_Context);
}

// Draw i's state: three materials in runs of 20 draws, two textures each, opaque and blended
// halves, one mesh buffer per hundred draws.
struct DrawState
{
    GLuint program, texture0, texture1, buffer;
    bool blend;
    uint32_t cull;
};

// Draw 50 is in run 2, so it has material 2, culling off, buffer 0 and no blending. Draw 130 is in
// run 6, so it has material 0, back-face culling, buffer 1 and blending. Texture 3 is shared by
// every draw on unit 1. The buffer index draw / 100 fits the two buffers only while kDraws is at
// most 200.
DrawState StateOf(int draw)
{
    const int material = (draw / 20) % 3;
    return {s_Programs[material],  s_Textures[material], s_Textures[3],
            s_Buffers[draw / 100], draw >= kDraws / 2,   material == 2 ? uint32_t(kGLCullOff) : uint32_t(kGLCullBack)};
}

// Makes the same settings as the direct loop but through GLApi's methods. The ten runs of 20 draws
// change program only nine times within a frame, and draw 199 has the same material as draw 0, so
// the next frame starts without another change.
void BM_StateChangesThroughCache(benchmark::State& state)
{
    GLApi& api = *s_Api;
    long calls = 0;
    for (auto _ : state)
    {
        const long before = s_GLCalls;
        for (int draw = 0; draw < kDraws; ++draw)
        {
            const DrawState d = StateOf(draw);
            api.UseProgram(d.program);
            api.BindTextureToUnit(0, d.texture0, GL_TEXTURE_2D);
            api.BindTextureToUnit(1, d.texture1, GL_TEXTURE_2D);
            if (d.blend)
                api.EnableCapability(kGLBlend);
            else
                api.DisableCapability(kGLBlend);
            api.EnableCapability(kGLDepthTest);
            api.SetCullMode(d.cull);
            api.SetVertexAttribute(0, d.buffer, kGLVertexFloat, 3, 12, 0);
        }
        // Overwritten every frame, so the counter reports the last one. The first frame may
        // differ, as it starts from whatever state came before.
        calls = s_GLCalls - before;
    }
    state.counters["gl_calls_per_frame"] = static_cast<double>(calls);
}
BENCHMARK(BM_StateChangesThroughCache);

// Issues every setting whether it changed or not. A draw makes ten calls plus one for culling off
// or two for back-face culling; 60 draws use material 2, so a frame makes 60 * 11 + 140 * 12 =
// 2,340 calls.
void BM_StateChangesStraightToGL(benchmark::State& state)
{
    // This is the table holding the forwarders, so these calls are counted too, but they bypass
    // GLApi's methods.
    const GLEntryPoints& gl = s_Api->gl;
    long calls = 0;
    for (auto _ : state)
    {
        const long before = s_GLCalls;
        for (int draw = 0; draw < kDraws; ++draw)
        {
            const DrawState d = StateOf(draw);
            gl.glUseProgram(d.program);
            gl.glActiveTexture(GL_TEXTURE0);
            gl.glBindTexture(GL_TEXTURE_2D, d.texture0);
            gl.glActiveTexture(GL_TEXTURE1);
            gl.glBindTexture(GL_TEXTURE_2D, d.texture1);
            if (d.blend)
                gl.glEnable(GL_BLEND);
            else
                gl.glDisable(GL_BLEND);
            gl.glEnable(GL_DEPTH_TEST);
            // The face to cull has no effect while culling is disabled, so one call is enough
            // here.
            if (d.cull == kGLCullOff)
            {
                gl.glDisable(GL_CULL_FACE);
            }
            else
            {
                gl.glCullFace(GL_BACK);
                gl.glEnable(GL_CULL_FACE);
            }
            gl.glEnableVertexAttribArray(0);
            // The bind must come before glVertexAttribPointer, which takes its source from the
            // buffer bound at that moment; the null pointer then means offset 0 in that buffer.
            gl.glBindBuffer(GL_ARRAY_BUFFER, d.buffer);
            gl.glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        }
        calls = s_GLCalls - before;
    }
    state.counters["gl_calls_per_frame"] = static_cast<double>(calls);
}
BENCHMARK(BM_StateChangesStraightToGL);
} // namespace

int main(int argc, char** argv)
{
    // The comparison is on time alone; the call counts are reported but not checked. Both times
    // include StateOf for every draw.
    DeclareBenchmarkComparisons({
        {"a frame's GL state changes through the state cache against straight GL calls", "BM_StateChangesThroughCache",
         "BM_StateChangesStraightToGL", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
