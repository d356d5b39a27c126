#pragma once
// The text work of building a GLSL program, apart from GL: splitting the combined source into
// its five stages, the patches for the platform and known driver faults, the clip distances a
// vertex stage declares and the vertex attributes it names. Any thread; nothing here touches GL.
// Sources come from shader data, so every operation takes any text, including an empty one.

#include "Runtime/Core/Containers/String.h"

#include <cstdint>

struct GraphicsCaps;

// Stage slots of a split source, in the order the GL program's shader ids keep them.
enum GLSLStage
{
    kGLSLVertex = 0,
    kGLSLFragment,
    kGLSLGeometry,
    kGLSLHull,
    kGLSLDomain,
    kGLSLStageCount
};

struct GLSLStageSources
{
    core::string stages[kGLSLStageCount];
};

// Vertex and fragment get the common text (what lies outside every stage block) in front of
// their own; geometry, hull and domain get it only when their own text is longer than two
// characters. Every stage is trimmed of blanks, line feeds and tabs at both ends; an empty one
// is not compiled.
void SplitGLSLStages(const core::string& source, GLSLStageSources& out);

// Where the body of a GLSL source starts: after the leading whitespace, preprocessor lines and
// comments.
size_t FindShaderBodyStart(const core::string& source);
// header + insertion + body.
core::string InsertAfterShaderHeader(const core::string& source, const char* insertion);

// The OR of the numbers that follow each clip-distance marker in the vertex source.
uint32_t ParseClipDistanceMask(const core::string& vertexSource);

// The vertex stage as compiled: the Adreno define after the header; on NVIDIA without vertex
// textures, the extension line naming external images removed.
core::string PatchVertexSource(const core::string& source, const GraphicsCaps& caps);
// Whether a vertex stage samples textures (refused where vertex textures are not supported).
bool VertexSourceUsesTextures(const core::string& source);
// The fragment stage as compiled: a default float precision on OpenGL ES when the source names
// none, the Adreno define, and, for the retry on drivers whose cube-map level lookups are
// broken, those lookups renamed (lengths unchanged).
core::string PatchFragmentSource(const core::string& source, bool openGLES, bool retry, const GraphicsCaps& caps);

// The 18 attribute names the programs' vertex stages use, with the vertex channel of each.
struct GLSLVertexAttributeName
{
    const char* name;
    int channel;
};
extern const GLSLVertexAttributeName kGLESVertexAttributeNames[18];
const int kGLESVertexAttributeNameCount = 18;

// The attributes a vertex source names, in table order, each given the next location; stops
// (overflowed) when the next location would reach maxAttributes. The mask is the set of channel
// bits, or every channel (0xFFFFFFFF) after an overflow.
struct GLSLAttributeBinding
{
    int rows[kGLESVertexAttributeNameCount]; // table rows, by location
    int count;
    uint32_t channelMask;
    bool overflowed;
};
void FindVertexAttributes(const core::string& vertexSource, int maxAttributes, GLSLAttributeBinding& out);
