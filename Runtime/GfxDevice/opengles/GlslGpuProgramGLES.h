#pragma once
// GlslGpuProgramGLES: one shader variant as a linked GL program. It is built once, at creation,
// from the combined source of its stages: split, patched for the platform and known driver
// faults, compiled, linked with its vertex attributes bound by name, and reflected into the
// parameter layout handed back in the creation output. A program that fails any step stays
// alive and answers false from IsSupported, so the shader system can fall back; the failure is
// printed or logged where it happened.
//
// Created, used and destroyed on the thread that owns the GL context, through gGLApi.

#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/opengles/GLSLSourcePatching.h"

#include <cstdint>

class GlslGpuProgramGLES : public GpuProgram
{
public:
    // Shader slots: 0 unused, 1 vertex, 2 fragment, 3 geometry, 4 hull, 5 domain.
    enum
    {
        kShaderSlotCount = 6
    };

    GlslGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output);
    ~GlslGpuProgramGLES() override;

    uint32_t GetGLProgram() const { return m_Program; }
    bool HasGeometry() const { return m_HasGeometry; }
    bool HasHull() const { return m_HasHull; }
    bool HasDomain() const { return m_HasDomain; }
    bool HasTessellation() const { return m_HasHull || m_HasDomain; }
    // Whether the program has the stage (GLShaderStage numbering).
    bool HasStage(int stage) const;
    // The engine topology the geometry stage consumes.
    int GetGeometryInputTopology() const { return m_GeometryInputTopology; }
    int GetPatchVertexCount() const { return m_PatchVertexCount; }
    uint32_t GetClipDistanceMask() const { return m_ClipDistanceMask; }
    UniformValueCache& GetValueCache() { return m_ValueCache; }
    int GetProgramType() const { return m_ProgramType; }

private:
    bool Build(const core::string& source, uint32_t& channelMask);
    bool CompileAndLink(const GLSLStageSources& stages, uint32_t& channelMask);
    uint32_t CompileFragmentShader(const core::string& source, bool retry);
    void BindVertexAttributes(const core::string& vertexSource, uint32_t& channelMask);
    void InitParameters(GpuProgramParamLayout& layout, dynamic_array<int32_t>* usedNames);

    int m_ProgramType;
    UniformValueCache m_ValueCache;
    uint32_t m_Shaders[kShaderSlotCount];
    bool m_Linked[2];
    bool m_HasGeometry;
    bool m_HasHull;
    bool m_HasDomain;
    uint32_t m_Program;
    int m_GeometryInputTopology;
    int m_PatchVertexCount;
    uint32_t m_ClipDistanceMask;
};

// The GL device's program factory: a GLSL program for the GLSL types the capabilities list for
// the context, null otherwise.
GpuProgram* CreateGlslGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output);
bool IsGlslProgramTypeSupported(int programType);

// The GL device's CreateGpuProgram (slot 61): a GLSL program while the real device is a GL device,
// null for every other known type; an unrecognised type also logs a warning.
GpuProgram* CreateGpuProgramGLES(int programType, const core::string& source, GpuProgramCreationOutput& output);
// The GL device's IsProgramTypeUnusable: a GLSL type the context does not list, or any other
// known type.
bool IsGpuProgramTypeUnusableGLES(int programType);
