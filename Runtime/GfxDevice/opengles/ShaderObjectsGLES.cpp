// The shader and program objects of GLApi: creation, compilation, linking, the checks that
// report a failure with the source and the driver's log, and deletion that keeps the state
// cache's current program right.
#include "Runtime/GfxDevice/opengles/GLApi.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace
{
// Printed with a compile failure, by stage.
const char* const kStageNames[kGLStageCount] = {
    "vertex shader",
    "tessellation control shader",
    "tessellation evaluation shader",
    "geometry evaluation shader",
    "fragment evaluation shader",
    "compute evaluation shader",
};

const char* StageName(GLint type)
{
    for (uint32_t stage = 0; stage < kGLStageCount; ++stage)
    {
        if (kGLShaderStages[stage] == static_cast<uint32_t>(type))
            return kStageNames[stage];
    }
    return "unknown shader";
}

// Every line of the text on a console line of its own, empty lines included, so that the
// driver's line numbers can be matched against what is printed.
void PrintLines(const char* text)
{
    const char* line = text;
    for (;;)
    {
        const char* end = std::strchr(line, '\n');
        if (end == nullptr)
        {
            if (*line != '\0')
                PrintConsole("%s\n", line);
            return;
        }
        PrintConsole("%.*s\n", static_cast<int>(end - line), line);
        line = end + 1;
    }
}

bool IsObjectName(uint32_t name)
{
    return name != 0 && name != kGLNoName;
}

// Reads a text of the length GL reported (terminator included) through get, terminated
// wherever the driver stopped writing.
template <typename Get> void ReadText(dynamic_array<char>& out, GLint length, Get get)
{
    out.resize_initialized(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    get(length, &written, out.data());
    out[written >= 0 && written < length ? static_cast<size_t>(written) : static_cast<size_t>(length)] = '\0';
}

// True when the object's status is 1; otherwise its info log goes into log (left empty when
// the driver gives none).
template <typename GetInteger, typename GetLog>
bool ReadStatus(GLuint object, GLenum statusName, GetInteger getInteger, GetLog getLog, dynamic_array<char>& log)
{
    GLint status = 0;
    getInteger(object, statusName, &status);
    if (status == 1)
        return true;
    GLint length = 0;
    getInteger(object, GL_INFO_LOG_LENGTH, &length);
    if (length > 1)
        ReadText(log, length, [&](GLsizei size, GLsizei* written, char* text) { getLog(object, size, written, text); });
    if (!log.empty() && log[0] == '\0')
        log.resize_uninitialized(0);
    return false;
}
} // namespace

uint32_t GLApi::CompileShader(GLShaderStage stage, const char* source)
{
    if (stage >= kGLStageCount || source == nullptr)
    {
        ErrorStringMsg("GLSL: cannot compile a shader of stage %u", static_cast<unsigned>(stage));
        return 0;
    }
    const GLuint shader = gl.glCreateShader(kGLShaderStages[stage]);
    gl.glShaderSource(shader, 1, &source, nullptr);
    gl.glCompileShader(shader);
    return shader;
}

bool GLApi::CheckShader(uint32_t& shader)
{
    dynamic_array<char> log(kMemGfxDevice);
    if (ReadStatus(shader, GL_COMPILE_STATUS, gl.glGetShaderiv, gl.glGetShaderInfoLog, log))
        return true;

    if (!log.empty())
    {
        GLint sourceLength = 0;
        gl.glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
        if (sourceLength > 0)
        {
            dynamic_array<char> source(kMemGfxDevice);
            ReadText(source, sourceLength,
                     [&](GLsizei size, GLsizei* written, char* text)
                     { gl.glGetShaderSource(shader, size, written, text); });
            GLint type = 0;
            gl.glGetShaderiv(shader, GL_SHADER_TYPE, &type);
            PrintConsole("-------- Shader compilation failed\n");
            PrintLines(source.data());
            PrintConsole("-------- failed compiling:\n");
            PrintConsole("%s\n", StageName(type));
        }
        PrintConsole("%s\n", log.data());
    }
    else
    {
        ErrorString("GLSL compilation failed, no infolog provided");
    }
    DeleteShader(shader);
    return false;
}

void GLApi::DeleteShader(uint32_t& shader)
{
    if (!IsObjectName(shader))
        return;
    gl.glDeleteShader(shader);
    shader = kGLNoName;
}

uint32_t GLApi::CreateProgram()
{
    return gl.glCreateProgram();
}

uint32_t GLApi::CreateProgramWithShaders(uint32_t vertex, uint32_t hull, uint32_t domain, uint32_t geometry,
                                         uint32_t fragment)
{
    const GLuint program = gl.glCreateProgram();
    for (uint32_t shader : {vertex, hull, domain, geometry, fragment})
    {
        if (shader != 0)
            gl.glAttachShader(program, shader);
    }
    return program;
}

uint32_t GLApi::CreateComputeProgram(uint32_t compute)
{
    const GLuint program = gl.glCreateProgram();
    gl.glAttachShader(program, compute);
    gl.glLinkProgram(program);
    return program;
}

void GLApi::LinkProgram(uint32_t program)
{
    gl.glLinkProgram(program);
}

bool GLApi::CheckProgram(uint32_t& program)
{
    dynamic_array<char> log(kMemGfxDevice);
    if (ReadStatus(program, GL_LINK_STATUS, gl.glGetProgramiv, gl.glGetProgramInfoLog, log))
        return true;

    if (!log.empty())
        ErrorStringMsg("-------- GLSL link error: %s\n\n", log.data());
    else
        ErrorString("-------- GLSL link failed, no info log provided.");
    DeleteProgram(program);
    return false;
}

void GLApi::DeleteProgram(uint32_t& program)
{
    if (!IsObjectName(program))
        return;
    if (program == m_Program)
        UseProgram(0);
    gl.glDeleteProgram(program);
    program = kGLNoName;
}
