/*
 * Turns the combined source of a shader variant into a linked GL program and describes its
 * parameters to the engine. The factory functions filter by program type and renderer, then the
 * constructor runs the whole build: split, patch, compile, bind attributes, link, query the stages
 * and reflect. The order matters, since attribute locations count only if set before the link, and
 * stage queries and reflection need a linked program. All GL work goes through the shared gGLApi.
 * A failed build still yields an object, marked by m_Failed, so a non-null result does not mean a
 * usable program.
 */
#include "Runtime/GfxDevice/opengles/GlslGpuProgramGLES.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/opengles/GLApi.h"
#include "Runtime/GfxDevice/opengles/UniformReflectionGLES.h"

namespace
{
const char kUnknownName[] = "<unknown>";

// Indices into m_Shaders. Slot 0 has no enumerator and stays 0, which the loops over the slots
// read as "no shader".
enum ShaderSlot
{
    kSlotVertex = 1,
    kSlotFragment = 2,
    kSlotGeometry = 3,
    kSlotHull = 4,
    kSlotDomain = 5,
};

// A range test, so it depends on the ES levels being declared next to each other, from
// kGLLevelES20 up to kGLLevelES31AEP.
bool IsOpenGLESLevel(GLContextLevel level)
{
    return level >= kGLLevelES20 && level <= kGLLevelES31AEP;
}

bool IsGLRenderer(int renderer)
{
    return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES3x ||
           renderer == kGfxRendererOpenGLCore;
}

int RealRenderer()
{
    // Programs can be asked for when no real device exists, so its presence is checked before the
    // device is fetched.
    return IsRealGfxDevicePresent() ? GetRealGfxDevice().GetRenderer() : 0;
}
} // namespace

bool IsGlslProgramTypeSupported(int programType)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Bounded by the array size as well as by the count, so a count larger than the table cannot
    // lead to a read past its end.
    for (int i = 0; i < caps.glslProgramTypeCount && i < GraphicsCaps::kMaxGLSLProgramTypes; ++i)
        if (caps.glslProgramTypes[i] == programType)
            return true;
    return false;
}

GpuProgram* CreateGlslGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output)
{
    // Null means the type or context cannot have such a program. A compile or link error does not
    // show here: the object is returned and its failed state has to be asked for.
    if (!IsGlslGpuProgramType(programType) || !IsGlslProgramTypeSupported(programType) || gGLApi == nullptr)
        return nullptr;
    return new GlslGpuProgramGLES(programType, source, output);
}

GpuProgram* CreateGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output)
{
    if (IsGlslGpuProgramType(programType))
        return IsGLRenderer(RealRenderer()) ? CreateGlslGpuProgramGLES(programType, source, output) : nullptr;
    // The other known types have no program on the GL device.
    if (IsKnownGpuProgramType(programType))
        return nullptr;
    WarnUnrecognisedGpuProgramType();
    return nullptr;
}

// An unrecognised type answers false here, although CreateGpuProgramGLES would return null for it.
// False is therefore no promise that a program can be created.
bool IsGpuProgramTypeUnusableGLES(int programType)
{
    if (IsGlslGpuProgramType(programType))
        return !IsGlslProgramTypeSupported(programType);
    return IsKnownGpuProgramType(programType);
}

GlslGpuProgramGLES::GlslGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output)
    : m_ProgramType(programType), m_ValueCache(kMemShader), m_HasGeometry(false), m_HasHull(false), m_HasDomain(false),
      m_Program(0), m_GeometryInputTopology(kPrimitiveTriangles), m_PatchVertexCount(0), m_ClipDistanceMask(0)
{
    m_ProgramKind = kGpuProgramKindGLSL;
    for (uint32_t& shader : m_Shaders)
        shader = 0;
    m_Linked[0] = m_Linked[1] = false;
    // An empty source is not treated as a failure: the object stays without a GL program, and
    // m_Failed is left as the base class set it.
    if (source.empty())
        return;

    // Set before any work, so that each early return below leaves the program marked as failed.
    // Only the last line of the constructor clears it.
    m_Failed = true;
    const char* name = output.name != nullptr ? output.name : kUnknownName;
    // Starts with every channel set. BindVertexAttributes replaces it with the channels actually
    // used, unless the attributes overflow.
    uint32_t channelMask = 0xFFFFFFFFu;
    if (!Build(source, channelMask))
    {
        PrintConsole("Note: Creation of internal variant of shader '%s' failed.\n", name);
        return;
    }
    output.channelMask = channelMask;
    // A layout passed in by the caller is filled as it is; a new one is made only when there is
    // none. The value cache is built from the layout, so it must come after InitParameters.
    if (output.layout == nullptr)
        output.layout = new GpuProgramParamLayout();
    InitParameters(*output.layout, output.usedPropertyNames);
    BuildUniformValueCache(m_ValueCache, *output.layout);

    // The limit itself is allowed: with 16 units, 16 textures pass and 17 fail. The linked program
    // is kept until destruction even though it is marked as failed.
    if (output.layout->Textures().size() > GetGraphicsCaps().maxTextureUnits)
    {
        PrintConsole("Warning: Shader '%s' exceeds the number of texture image units, marking as unsupported.\n", name);
        return;
    }
    m_Failed = false;
}

GlslGpuProgramGLES::~GlslGpuProgramGLES()
{
    // Without the API object there is no way to reach GL, so the names are simply dropped.
    if (gGLApi == nullptr)
        return;
    for (uint32_t& shader : m_Shaders)
        gGLApi->DeleteShader(shader);
    if (m_Program != 0 && m_Program != kGLNoName)
        gGLApi->DeleteProgram(m_Program);
}

bool GlslGpuProgramGLES::HasStage(int stage) const
{
    switch (stage)
    {
    case kGLStageVertex:
        return m_Shaders[kSlotVertex] != 0;
    case kGLStageFragment:
        return m_Shaders[kSlotFragment] != 0;
    case kGLStageGeometry:
        return m_HasGeometry;
    case kGLStageHull:
        return m_HasHull;
    case kGLStageDomain:
        return m_HasDomain;
    default:
        return false;
    }
}

bool GlslGpuProgramGLES::Build(const core::string& source, uint32_t& channelMask)
{
    if (gGLApi == nullptr)
        return false;
    GLSLStageSources stages;
    SplitGLSLStages(source, stages);
    // Read from the vertex source as it was split, before PatchVertexSource changes it. Without
    // clip distance support the mask stays 0.
    m_ClipDistanceMask = GetGraphicsCaps().hasClipDistance ? ParseClipDistanceMask(stages.stages[kGLSLVertex]) : 0;
    return CompileAndLink(stages, channelMask);
}

uint32_t GlslGpuProgramGLES::CompileFragmentShader(const core::string& source, bool retry)
{
    const bool openGLES = IsOpenGLESLevel(gGLApi->GetContextLevel());
    const core::string text = PatchFragmentSource(source, openGLES, retry, GetGraphicsCaps());
    return gGLApi->CompileShader(kGLStageFragment, text.c_str());
}

bool GlslGpuProgramGLES::CompileAndLink(const GLSLStageSources& stages, uint32_t& channelMask)
{
    GLApi& api = *gGLApi;
    const GraphicsCaps& caps = GetGraphicsCaps();
    const core::string& vertex = stages.stages[kGLSLVertex];
    const core::string& fragment = stages.stages[kGLSLFragment];

    if (!vertex.empty())
    {
        // The vertex slot stays 0 in this case, and the check loop below passes over empty slots.
        if (!caps.hasVertexTextures && VertexSourceUsesTextures(vertex))
            ErrorString("GLES20: vprog textures are used, but not supported.\n");
        else
            m_Shaders[kSlotVertex] = api.CompileShader(kGLStageVertex, PatchVertexSource(vertex, caps).c_str());
    }
    if (!fragment.empty())
        m_Shaders[kSlotFragment] = CompileFragmentShader(fragment, false);
    const struct
    {
        int stage;
        int slot;
        GLShaderStage glStage;
    } optional[] = {{kGLSLGeometry, kSlotGeometry, kGLStageGeometry},
                    {kGLSLHull, kSlotHull, kGLStageHull},
                    {kGLSLDomain, kSlotDomain, kGLStageDomain}};
    // These stages are compiled from their text as it stands; only vertex and fragment sources go
    // through patching.
    for (const auto& stage : optional)
        if (!stages.stages[stage.stage].empty())
            m_Shaders[stage.slot] = api.CompileShader(stage.glStage, stages.stages[stage.stage].c_str());

    bool compiled = true;
    // All shaders are started before the first one is checked, and the loop goes on after a
    // failure so that each broken stage is checked and not just the first.
    for (int slot = 0; slot < kShaderSlotCount; ++slot)
    {
        if (m_Shaders[slot] == 0 || api.CheckShader(m_Shaders[slot]))
            continue;
        // Only the fragment shader gets a second try, and only where the capabilities ask for the
        // workaround. It is compiled again with the retry flag, which selects a different
        // patching, and the new shader takes over the slot.
        if (slot == kSlotFragment && caps.textureCubeLodWorkaround)
        {
            m_Shaders[slot] = CompileFragmentShader(fragment, true);
            if (api.CheckShader(m_Shaders[slot]))
                continue;
        }
        compiled = false;
    }
    if (!compiled)
        return false;

    // A failed check left -1 behind; attach only live shaders.
    auto live = [this](int slot) { return m_Shaders[slot] == kGLNoName ? 0u : m_Shaders[slot]; };
    // The arguments follow the pipeline order, with hull and domain before geometry, which is not
    // the order of the slot numbers.
    m_Program = api.CreateProgramWithShaders(live(kSlotVertex), live(kSlotHull), live(kSlotDomain), live(kSlotGeometry),
                                             live(kSlotFragment));
    // GL applies attribute bindings at the next link, so this has to stay before LinkProgram;
    // moved after it, the locations would have no effect on this program.
    BindVertexAttributes(vertex, channelMask);
    api.LinkProgram(m_Program);
    if (!api.CheckProgram(m_Program))
    {
        m_Program = 0;
        return false;
    }

    m_Linked[0] = m_Linked[1] = true;
    m_HasGeometry = !stages.stages[kGLSLGeometry].empty();
    m_HasHull = !stages.stages[kGLSLHull].empty();
    m_HasDomain = !stages.stages[kGLSLDomain].empty();
    if (m_HasHull)
    {
        GLint vertices = 0;
        // GL accepts this query only for a linked program that has a tessellation control stage,
        // hence the test of m_HasHull.
        api.gl.glGetProgramiv(m_Program, GL_TESS_CONTROL_OUTPUT_VERTICES, &vertices);
        m_PatchVertexCount = vertices;
    }
    if (m_HasGeometry)
    {
        GLint input = 0;
        api.gl.glGetProgramiv(m_Program, GL_GEOMETRY_INPUT_TYPE, &input);
        switch (input)
        {
        case GL_POINTS:
            m_GeometryInputTopology = kPrimitivePoints;
            break;
        case GL_LINES:
            m_GeometryInputTopology = kPrimitiveLines;
            break;
        case GL_LINE_STRIP:
            m_GeometryInputTopology = kPrimitiveLineStrip;
            break;
        case GL_TRIANGLES:
            m_GeometryInputTopology = kPrimitiveTriangles;
            break;
        case GL_TRIANGLE_STRIP:
            m_GeometryInputTopology = kPrimitiveTriangleStrip;
            break;
        default:
            LogMessage("GLSL shader program has a geometry shader with unsupported primitive input type", 0, __FILE__,
                       __LINE__, kLogModeErrorNoStackTrace);
            // The link has succeeded by now, so the program is live and must be deleted here.
            // Adjacency inputs are among those that end up in this case. Zeroing the member keeps
            // the destructor from deleting the name again.
            api.DeleteProgram(m_Program);
            m_Program = 0;
            return false;
        }
    }
    return true;
}

void GlslGpuProgramGLES::BindVertexAttributes(const core::string& vertexSource, uint32_t& channelMask)
{
    const int maxAttributes = static_cast<int>(GetGraphicsCaps().maxVertexAttributes);
    GLSLAttributeBinding binding;
    FindVertexAttributes(vertexSource, maxAttributes, binding);
    // Locations are handed out without gaps, in the order the attributes were found: if rows holds
    // 0 and 3, the name in table row 0 gets location 0 and the one in row 3 gets location 1.
    for (int location = 0; location < binding.count; ++location)
        gGLApi->gl.glBindAttribLocation(m_Program, static_cast<GLuint>(location),
                                        kGLESVertexAttributeNames[binding.rows[location]].name);
    if (binding.overflowed)
    {
        ErrorStringMsg("Shader uses too many vertex attributes for this platform (max is %i)", maxAttributes);
        return;
    }
    channelMask = binding.channelMask;
}

void GlslGpuProgramGLES::InitParameters(GpuProgramParamLayout& layout, dynamic_array<int32_t>* usedNames)
{
    // A program can be made between a pass's binding and its draw (the render thread serves
    // program requests whenever it wakes): the bound program, and the state that goes with it,
    // stay as they were, or the draw would run with the new program.
    const uint32_t bound = gGLApi->GetProgram();
    const bool boundHasTessellation = gGLApi->GetProgramHasTessellation();
    gGLApi->UseProgram(m_Program, HasTessellation());
    ReflectProgramParameters(m_Program, layout, usedNames);
    gGLApi->UseProgram(bound, boundHasTessellation);
    if (!IsRealGfxDevicePresent())
        return;
    // The real device is told the name and size of each constant buffer the program uses. The null
    // pointer means there are no contents to go with them yet.
    for (const GpuProgramConstantBuffer& buffer : layout.ConstantBuffers())
        GetRealGfxDevice().UpdateConstantBuffer(buffer.name, buffer.size, nullptr);
}
