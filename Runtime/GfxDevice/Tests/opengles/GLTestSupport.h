#pragma once
// Test support for the GL layer: a real OpenGL ES context on Mesa (llvmpipe, headless) made
// current for the test, command-line arguments set for a test's lifetime, a pass-through
// recorder that logs every call through the entry-point table and forwards it to Mesa, and
// scripted answers put in place of the query entry points.

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/Core/Testing/GraphicsValidationCapture.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

// Sets the command line to the program name and the given arguments; restores it on
// destruction.
class ScopedGLCommandLine
{
public:
    explicit ScopedGLCommandLine(std::vector<std::string> arguments)
        : m_SavedCount(GetCommandLineArgumentCount()), m_Saved(GetCommandLineArguments()),
          m_Storage(std::move(arguments))
    {
        m_Storage.insert(m_Storage.begin(), "gltests");
        for (const std::string& argument : m_Storage)
            m_Pointers.push_back(argument.c_str());
        SetupCommandLine(static_cast<int>(m_Pointers.size()), m_Pointers.data());
    }
    ~ScopedGLCommandLine() { SetupCommandLine(m_SavedCount, const_cast<const char**>(m_Saved)); }

private:
    int m_SavedCount;
    const char* const* m_Saved;
    std::vector<std::string> m_Storage;
    std::vector<const char*> m_Pointers;
};

struct GLRecordedCall
{
    std::string name;
    std::vector<int64_t> args;
};

// While it lives, every non-null slot of the object's table logs its call and forwards it to
// the entry point it held. One at a time.
class GLCallRecorder
{
public:
    explicit GLCallRecorder(GLApi& api) : m_Api(api), m_Real(api.gl)
    {
        s_Active = this;
#define VIREL_GL_RECORD(slot, prototype) Install<&GLEntryPoints::slot>(#slot);
        VIREL_GL_CORE_ENTRY_POINTS(VIREL_GL_RECORD)
        VIREL_GL_FALLBACK_ONLY_ENTRY_POINTS(VIREL_GL_RECORD)
#undef VIREL_GL_RECORD
    }
    ~GLCallRecorder()
    {
        m_Api.gl = m_Real;
        s_Active = nullptr;
    }

    const std::vector<GLRecordedCall>& Calls() const
    {
        return m_Calls;
    }
    void Clear()
    {
        m_Calls.clear();
    }
    int Count(const std::string& name) const
    {
        int count = 0;
        for (const GLRecordedCall& call : m_Calls)
            count += call.name == name ? 1 : 0;
        return count;
    }
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const GLRecordedCall& call : m_Calls)
            names.push_back(call.name);
        return names;
    }
    // The calls of one name, in order.
    std::vector<GLRecordedCall> Of(const std::string& name) const
    {
        std::vector<GLRecordedCall> calls;
        for (const GLRecordedCall& call : m_Calls)
        {
            if (call.name == name)
                calls.push_back(call);
        }
        return calls;
    }
    const GLEntryPoints& Real() const
    {
        return m_Real;
    }

    static GLCallRecorder* Active()
    {
        return s_Active;
    }
    void Record(const char* name, std::vector<int64_t> args)
    {
        m_Calls.push_back({name, std::move(args)});
    }

private:
    template <typename T> static int64_t Arg(T value)
    {
        if constexpr (std::is_pointer<T>::value)
            return static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
        else
            return static_cast<int64_t>(value);
    }

    template <auto Slot, typename F> struct Forward;
    template <auto Slot, typename R, typename... A> struct Forward<Slot, R (*)(A...)>
    {
        static const char*& Name()
        {
            static const char* s_Name = "";
            return s_Name;
        }
        static R Call(A... args)
        {
            GLCallRecorder* recorder = Active();
            recorder->Record(Name(), {Arg(args)...});
            return (recorder->m_Real.*Slot)(args...);
        }
    };

    template <auto Slot> void Install(const char* name)
    {
        typedef typename std::remove_reference<decltype(m_Api.gl.*Slot)>::type SlotType;
        if ((m_Real.*Slot) == nullptr)
            return;
        Forward<Slot, SlotType>::Name() = name;
        m_Api.gl.*Slot = &Forward<Slot, SlotType>::Call;
    }

    GLApi& m_Api;
    GLEntryPoints m_Real;
    std::vector<GLRecordedCall> m_Calls;
    static inline GLCallRecorder* s_Active = nullptr;
};

// Scripted answers in place of glGetString, glGetStringi, glGetIntegerv and glGetError; what
// the script does not hold goes to Mesa. One at a time.
class GLScriptedQueries
{
public:
    explicit GLScriptedQueries(GLApi& api) : m_Api(api), m_Real(api.gl)
    {
        s_Active = this;
        api.gl.glGetString = &GetString;
        api.gl.glGetStringi = &GetStringi;
        api.gl.glGetIntegerv = &GetIntegerv;
        api.gl.glGetError = &GetError;
    }
    ~GLScriptedQueries()
    {
        m_Api.gl.glGetString = m_Real.glGetString;
        m_Api.gl.glGetStringi = m_Real.glGetStringi;
        m_Api.gl.glGetIntegerv = m_Real.glGetIntegerv;
        m_Api.gl.glGetError = m_Real.glGetError;
        s_Active = nullptr;
    }

    // A string of the selector's GL name; nullString answers null.
    void SetString(GLenum name, const char* value)
    {
        m_Strings[name] = value != nullptr ? value : "";
        m_NullStrings[name] = value == nullptr;
    }
    // The extension list, for glGetString and (split at blanks) for glGetStringi and
    // GL_NUM_EXTENSIONS.
    void SetExtensions(const char* list)
    {
        SetString(GL_EXTENSIONS, list);
        m_Extensions.clear();
        std::string all = list != nullptr ? list : "";
        size_t at = 0;
        while (at < all.size())
        {
            size_t end = all.find(' ', at);
            if (end == std::string::npos)
                end = all.size();
            if (end > at)
                m_Extensions.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        m_Integers[GL_NUM_EXTENSIONS] = static_cast<GLint>(m_Extensions.size());
    }
    void SetInteger(GLenum name, GLint value) { m_Integers[name] = value; }
    void QueueErrors(std::vector<GLenum> errors) { m_Errors = std::move(errors); }

private:
    static const GLubyte* GetString(GLenum name)
    {
        GLScriptedQueries* self = s_Active;
        auto found = self->m_Strings.find(name);
        if (found == self->m_Strings.end())
            return self->m_Real.glGetString(name);
        return self->m_NullStrings[name] ? nullptr : reinterpret_cast<const GLubyte*>(found->second.c_str());
    }
    static const GLubyte* GetStringi(GLenum name, GLuint index)
    {
        GLScriptedQueries* self = s_Active;
        if (name == GL_EXTENSIONS && self->m_Strings.count(GL_EXTENSIONS) != 0)
            return index < self->m_Extensions.size()
                       ? reinterpret_cast<const GLubyte*>(self->m_Extensions[index].c_str())
                       : nullptr;
        return self->m_Real.glGetStringi(name, index);
    }
    static void GetIntegerv(GLenum name, GLint* value)
    {
        GLScriptedQueries* self = s_Active;
        auto found = self->m_Integers.find(name);
        if (found != self->m_Integers.end())
            *value = found->second;
        else
            self->m_Real.glGetIntegerv(name, value);
    }
    static GLenum GetError()
    {
        GLScriptedQueries* self = s_Active;
        if (self->m_Errors.empty())
            return self->m_Real.glGetError();
        const GLenum error = self->m_Errors.front();
        self->m_Errors.erase(self->m_Errors.begin());
        return error;
    }

    GLApi& m_Api;
    GLEntryPoints m_Real;
    std::map<GLenum, std::string> m_Strings;
    std::map<GLenum, bool> m_NullStrings;
    std::vector<std::string> m_Extensions;
    std::map<GLenum, GLint> m_Integers;
    std::vector<GLenum> m_Errors;
    static inline GLScriptedQueries* s_Active = nullptr;
};

// A context of the API made current for the test, the capability record put back to its
// defaults, and a GLApi (not yet initialised).
class GLContextTest : public testing::Test
{
protected:
    void MakeContext(int api)
    {
        m_Context = EAGLContext::Create(api);
        ASSERT_NE(nullptr, m_Context) << "Mesa's EGL must serve OpenGL ES " << api;
        ASSERT_TRUE(EAGLContext::SetCurrent(m_Context));
        GetGraphicsCaps() = GraphicsCaps();
    }
    // A context of the API and an initialised GLApi at the level.
    void InitAt(int api, GLContextLevel level)
    {
        MakeContext(api);
        if (HasFatalFailure())
            return;
        m_Level = level;
        m_Api.Init(m_Level);
    }
    // InitAt, then the first state reset on a record of the context's default objects, which
    // enables the cache.
    void InitAndReset(int api, GLContextLevel level)
    {
        InitAt(api, level);
        if (HasFatalFailure())
            return;
        m_Record = {{0, m_Api.GetCurrentContext()}, {kGLNoName, kNoContextHandle}};
        m_Api.ResetState(m_Record);
    }
    void TearDown() override
    {
        if (m_Context != nullptr)
        {
            while (m_Api.gl.glGetError != nullptr && m_Api.gl.glGetError() != GL_NO_ERROR)
            {
            }
            EAGLContext::Destroy(m_Context);
            m_Context = nullptr;
        }
        GetGraphicsCaps() = GraphicsCaps();
    }

    // A compiled shader of the stage; a compile error fails the test with the source.
    GLuint CompileStage(GLenum stage, const char* source)
    {
        const GLEntryPoints& gl = m_Api.gl;
        const GLuint shader = gl.glCreateShader(stage);
        gl.glShaderSource(shader, 1, &source, nullptr);
        gl.glCompileShader(shader);
        GLint ok = 0;
        gl.glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        EXPECT_EQ(GL_TRUE, ok) << source;
        return shader;
    }

    // A program linked from the two stages, which are deleted again; a link error fails the test.
    GLuint LinkProgram(const char* vertexSource, const char* fragmentSource)
    {
        const GLEntryPoints& gl = m_Api.gl;
        const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource);
        const GLuint fragment = CompileStage(GL_FRAGMENT_SHADER, fragmentSource);
        const GLuint program = gl.glCreateProgram();
        gl.glAttachShader(program, vertex);
        gl.glAttachShader(program, fragment);
        gl.glLinkProgram(program);
        gl.glDeleteShader(vertex);
        gl.glDeleteShader(fragment);
        GLint linked = 0;
        gl.glGetProgramiv(program, GL_LINK_STATUS, &linked);
        EXPECT_EQ(GL_TRUE, linked);
        return program;
    }

    // A colour framebuffer of the size (RGBA8 renderbuffer, or multisampled with samples > 0).
    GLContextBoundName MakeFramebuffer(int width, int height, int samples = 0)
    {
        GLuint renderbuffer = 0;
        GLuint framebuffer = 0;
        const GLEntryPoints& gl = m_Api.gl;
        gl.glGenRenderbuffers(1, &renderbuffer);
        gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
        if (samples > 0)
            gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, GL_RGBA8, width, height);
        else
            gl.glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        gl.glGenFramebuffers(1, &framebuffer);
        gl.glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
        EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), gl.glCheckFramebufferStatus(GL_FRAMEBUFFER));
        gl.glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return {framebuffer, EAGLContext::GetCurrentHandle()};
    }
    // The RGBA8 pixel at (x, y) of the framebuffer, bound straight through GL.
    uint32_t ReadPixel(GLContextBoundName framebuffer, int x, int y)
    {
        uint8_t rgba[4] = {};
        m_Api.gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer.name);
        m_Api.gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
    }

    EAGLContext* m_Context = nullptr;
    GLContextLevel m_Level = kGLLevelNone;
    GLApi m_Api;
    GLContextRecord m_Record = {};
};
