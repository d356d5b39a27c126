/*
 * Turns a combined GLSL source into the texts that are compiled, working purely by substring
 * search rather than by parsing. SplitGLSLStages cuts the source into stages; the patch functions
 * then work on one stage each and return a changed copy. Insertions go through
 * InsertAfterShaderHeader, which relies on FindShaderBodyStart to stay behind the directives. The
 * vertex text also yields its clip-distance mask and its attribute rows. Apart from constant
 * tables nothing is shared between calls.
 */
#include "Runtime/GfxDevice/opengles/GLSLSourcePatching.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderSourceSplitting.h"

#include <cstdlib>
#include <cstring>

// Row order decides the locations FindVertexAttributes hands out. Two spellings of one input share
// a channel but are separate rows, so a source naming both uses two locations.
const GLSLVertexAttributeName kGLESVertexAttributeNames[18] = {
    {"_glesVertex", 0},         {"in_POSITION0", 0}, {"_glesInternalTessPos", 0}, {"in_INTERNALTESSPOS0", 0},
    {"_glesNormal", 1},         {"in_NORMAL0", 1},   {"_glesColor", 2},           {"in_COLOR0", 2},
    {"_glesMultiTexCoord0", 3}, {"in_TEXCOORD0", 3}, {"_glesMultiTexCoord1", 4},  {"in_TEXCOORD1", 4},
    {"_glesMultiTexCoord2", 5}, {"in_TEXCOORD2", 5}, {"_glesMultiTexCoord3", 6},  {"in_TEXCOORD3", 6},
    {"_glesTANGENT", 7},        {"in_TANGENT0", 7},
};

namespace
{
// Indexed by GLSLStage, so HULL stands before DOMAIN here although SplitGLSLStages extracts domain
// first.
const char* const kStageKeywords[kGLSLStageCount] = {"VERTEX", "FRAGMENT", "GEOMETRY", "HULL", "DOMAIN"};
// The closing line feed is needed: without it the first body line would become part of the
// directive.
const char kAdrenoDefine[] = "#define VIREL_ADRENO_ES3 1\n";

// Compares bytes up to size(), so a null character inside the text does not end the search. A
// start beyond the end, or a token longer than the text, gives npos.
size_t Find(const core::string& text, const char* token, size_t from = 0)
{
    const size_t length = std::strlen(token);
    const char* data = text.c_str();
    const size_t size = text.size();
    for (size_t i = from; length <= size && i + length <= size; ++i)
        if (std::memcmp(data + i, token, length) == 0)
            return i;
    return core::string::npos;
}

bool Contains(const core::string& text, const char* token)
{
    return Find(text, token) != core::string::npos;
}

// Narrower than IsBlank: a carriage return is not trimmed and stops Trim at that end.
bool IsTrimmed(char c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

core::string Trim(const core::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && IsTrimmed(text[begin]))
        ++begin;
    while (end > begin && IsTrimmed(text[end - 1]))
        --end;
    return core::string(text.c_str() + begin, end - begin, text.get_memory_label());
}

bool IsLineEnd(char c)
{
    return c == '\0' || c == '\n' || c == '\r';
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
} // namespace

// Each extraction hands its stage's text to own and the remainder to next; the swap makes that
// remainder the input of the following one. After the last swap rest holds only the common text,
// which is why the stages are assembled in a second loop.
void SplitGLSLStages(const core::string& source, GLSLStageSources& out)
{
    core::string rest(source);
    core::string next(source.get_memory_label());
    core::string own[kGLSLStageCount];
    // Extracted in this order, each from what the previous left.
    const int order[kGLSLStageCount] = {kGLSLVertex, kGLSLFragment, kGLSLGeometry, kGLSLDomain, kGLSLHull};
    for (int stage : order)
    {
        own[stage] = ExtractIfdefBlocks(kStageKeywords[stage], rest, &next);
        rest.swap(next);
    }
    for (int stage = 0; stage < kGLSLStageCount; ++stage)
    {
        // Measured before trimming. A geometry block that left only two line feeds has size 2,
        // gets no common text and trims to empty, so it is not compiled; with the common text in
        // front it would look like a real stage.
        const bool withCommon = stage == kGLSLVertex || stage == kGLSLFragment || own[stage].size() > 2;
        out.stages[stage] = Trim(withCommon ? rest + own[stage] : own[stage]);
    }
}

// Returns an index into the source, or its size when there is no body. For "#version 300 es\nvoid
// main" the directive ends at 15, the line feed is skipped as a blank, and the result is 16.
size_t FindShaderBodyStart(const core::string& source)
{
    const char* text = source.c_str();
    const size_t size = source.size();
    size_t at = 0;
    while (at < size)
    {
        const char c = text[at];
        if (IsBlank(c))
        {
            ++at;
        }
        else if (c == '#')
        {
            // A preprocessor line; a block comment starting inside it is skipped and scanning
            // resumes as at a line start.
            while (at < size && !IsLineEnd(text[at]))
            {
                if (text[at] == '/' && at + 1 < size && text[at + 1] == '*')
                {
                    // The search for the close starts two characters on, so the star of the
                    // opening mark cannot serve as part of the closing one. An unclosed comment
                    // swallows the rest of the text.
                    const char* close = std::strstr(text + at + 2, "*/");
                    at = close != nullptr ? static_cast<size_t>(close - text) + 2 : size;
                    break;
                }
                ++at;
            }
        }
        else if (c == '/' && at + 1 < size && text[at + 1] == '/')
        {
            while (at < size && !IsLineEnd(text[at]))
                ++at;
        }
        else if (c == '/' && at + 1 < size && text[at + 1] == '*')
        {
            const char* close = std::strstr(text + at + 2, "*/");
            at = close != nullptr ? static_cast<size_t>(close - text) + 2 : size;
        }
        else
        {
            break;
        }
    }
    return at < size ? at : size;
}

// GLSL wants #version first and #extension lines ahead of other code, so text cannot simply be put
// at the front. A later insertion lands before an earlier one that is not itself a directive,
// comment or blank.
core::string InsertAfterShaderHeader(const core::string& source, const char* insertion)
{
    const size_t body = FindShaderBodyStart(source);
    core::string result(source.c_str(), body, source.get_memory_label());
    result.append(insertion);
    result.append(source.c_str() + body, source.size() - body);
    return result;
}

// The number after a marker is itself a bit mask, not a count: markers followed by 3 and by 4 give
// 3 | 4 = 7. atoi gives 0 where no digits follow, and a source without markers gives 0.
uint32_t ParseClipDistanceMask(const core::string& vertexSource)
{
    static const char kMarker[] = "Qorvat_ClipDistances_";
    uint32_t mask = 0;
    size_t at = Find(vertexSource, kMarker);
    while (at != core::string::npos)
    {
        const size_t number = at + sizeof(kMarker) - 1;
        mask |= static_cast<uint32_t>(std::atoi(vertexSource.c_str() + number));
        at = Find(vertexSource, kMarker, number);
    }
    return mask;
}

// A plain text match: longer names such as texture2DLod count, and so does a mention inside a
// comment.
bool VertexSourceUsesTextures(const core::string& source)
{
    return Contains(source, "texture2D") || Contains(source, "tex2D");
}

core::string PatchVertexSource(const core::string& source, const GraphicsCaps& caps)
{
    core::string text = caps.isAdreno ? InsertAfterShaderHeader(source, kAdrenoDefine) : source;
    if (caps.isNVIDIA && !caps.hasVertexTextures)
    {
        const size_t external = Find(text, "GL_OES_EGL_image_external");
        if (external != core::string::npos)
        {
            // The last "#extension" at or before the name, up to its line end.
            size_t extension = core::string::npos;
            // Directives are visited from the front and the last one not past the name wins, so
            // earlier #extension lines for other extensions survive. If none precedes the name,
            // the text is left as it is.
            for (size_t at = Find(text, "#extension"); at != core::string::npos && at <= external;
                 at = Find(text, "#extension", at + 1))
                extension = at;
            if (extension != core::string::npos)
            {
                const size_t lineEnd = Find(text, "\n", extension);
                // The line feed itself stays, so later lines keep their numbers in the compiler's
                // messages.
                text.erase(extension, lineEnd == core::string::npos ? core::string::npos : lineEnd - extension);
            }
        }
    }
    return text;
}

core::string PatchFragmentSource(const core::string& source, bool openGLES, bool retry, const GraphicsCaps& caps)
{
    core::string text = source;
    // GLSL ES gives fragment shaders no default precision for float, so a source without one would
    // fail to compile. The two searched phrases are the only ones that count as naming it.
    if (openGLES && !Contains(text, "precision highp float") && !Contains(text, "precision mediump float"))
        text = InsertAfterShaderHeader(text, caps.fragmentHighPrecision ? "precision highp float;\n"
                                                                        : "precision mediump float;\n");
    if (caps.isAdreno)
        text = InsertAfterShaderHeader(text, kAdrenoDefine);
    if (retry && caps.textureCubeLodWorkaround &&
        (Contains(text, "textureCubeLodEXT") || Contains(text, "textureCubeGradEXT")))
    {
        PrintConsole("textureCubeLodEXT or textureCubeGradEXT usage detected.\n");
        PrintConsole("GL_EXT_shader_texture_lod extension is buggy on PowerVR drivers.\n");
        PrintConsole("replacing textureCubeLodEXT->textureCubeLod and textureCubeGradEXT->textureCubeGradARB as a "
                     "workaround.\n");
        // The pointer stays valid through the loop because the edits overwrite characters in place
        // and never resize the text.
        char* chars = &text[0];
        for (size_t at = Find(text, "textureCube"); at != core::string::npos; at = Find(text, "textureCube", at + 1))
        {
            // 11 is the length of "textureCube". For "textureCubeLodEXT(" the three characters
            // after "Lod" become spaces, which GLSL allows before the parenthesis; for
            // "textureCubeGradEXT(" the last three become "ARB". strncmp stops at the terminator,
            // so a match near the end is not read past.
            const size_t suffix = at + 11;
            if (std::strncmp(chars + suffix, "LodEXT", 6) == 0)
                std::memcpy(chars + suffix + 3, "   ", 3);
            else if (std::strncmp(chars + suffix, "GradEXT", 7) == 0)
                std::memcpy(chars + suffix + 4, "ARB", 3);
        }
    }
    return text;
}

// A name's location is its index in out.rows. A source with only _glesVertex, _glesNormal and
// _glesMultiTexCoord0 gives rows 0, 4 and 8 at locations 0, 1 and 2, and the mask 1 | 2 | 8 = 0xB.
void FindVertexAttributes(const core::string& vertexSource, int maxAttributes, GLSLAttributeBinding& out)
{
    out.count = 0;
    out.channelMask = 0;
    out.overflowed = false;
    for (int row = 0; row < kGLESVertexAttributeNameCount; ++row)
    {
        if (!Contains(vertexSource, kGLESVertexAttributeNames[row].name))
            continue;
        // Tested only after a match, so exactly maxAttributes names still fit. On overflow the
        // rows found so far and their count remain in out.
        if (out.count >= maxAttributes)
        {
            out.overflowed = true;
            out.channelMask = 0xFFFFFFFFu;
            return;
        }
        out.rows[out.count++] = row;
        out.channelMask |= 1u << kGLESVertexAttributeNames[row].channel;
    }
}
