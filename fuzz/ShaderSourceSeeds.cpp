// Writes the seed corpus of fuzz_shadersource: a switches byte, then combined shader sources of
// the forms the GL back end is given (ES 3.00 and 1.00 programs, nested conditionals, comments
// and extension lines in the header).

#include "fuzz/SeedWriter.h"

#include <string>

namespace
{
std::string Seed(char switches, const char* source)
{
    return std::string(1, switches) + source;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    bool ok = WriteSeed(folder, "es3",
                        Seed(0x20, "#version 300 es\n#ifdef VERTEX\nin vec4 _glesVertex;\nvoid main() { gl_Position = "
                                   "_glesVertex; }\n#endif\n#ifdef FRAGMENT\nout highp vec4 c;\nvoid main() { c = "
                                   "vec4(1.0); }\n#endif\n"));
    ok = WriteSeed(folder, "es2-patched",
                   Seed(0x7B, "// header\n#version 100\n#extension GL_OES_EGL_image_external : enable\n/* c */\n"
                              "#ifdef VERTEX\n#if defined(X)\nattribute vec4 in_POSITION0;\n#endif\nvoid main(){}\n"
                              "#endif\n#ifdef FRAGMENT\nvoid main(){ gl_FragColor = textureCubeLodEXT(s, v, 0.0); }\n"
                              "#endif\n")) &&
         ok;
    ok = WriteSeed(folder, "clip-and-geometry",
                   Seed(0x05, "#ifdef VERTEX\nQorvat_ClipDistances_3 Qorvat_ClipDistances_4\n#endif\n#ifdef GEOMETRY\n"
                              "\n#endif\n#ifdef HULL\nh\n#ifdef VERTEX")) &&
         ok;
    return ok ? 0 : 1;
}
