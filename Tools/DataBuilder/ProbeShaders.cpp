/*
 * Describes three cube-map shaders, a blend, a copy and a blur, from program text held in constant
 * strings. One macro supplies the vertex stage and the frame of the fragment stage, so a program
 * gives its uniforms and the body of its main. Each maker passes its text and two lists of names
 * to CubeFaceShader, which returns a description with one sub-shader, one pass and one linked
 * program. The names in the lists repeat the uniforms of the text; nothing here compares the two,
 * so a renamed uniform has to change in both. The table pairs the makers with resource names and
 * ids, and a description is built when its maker is called.
 */
#include "Tools/DataBuilder/ProbeShaders.h"

#include "Runtime/GfxDevice/GpuProgram.h"

#include <initializer_list>
#include <iterator>

namespace
{
// Both arguments are string literals joined to their neighbours, so their lines need their own
// "\n"; commas inside the quotes do not split the arguments. The declarations land after
// "precision highp float", which is why plain float uniforms need no qualifier. The #version line
// has to stay first, as GLSL ES 3.00 demands. The direction is passed on without normalizing,
// since a cube lookup depends on the ratio of the components and not on their length.
#define VIREL_CUBE_FACE_PROGRAM(declarations, body)                                                                    \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in highp vec4 _glesVertex;\n"                                                                                     \
    "in highp vec4 _glesMultiTexCoord0;\n"                                                                             \
    "uniform highp mat4 virel_ObjectToWorld;\n"                                                                        \
    "uniform highp mat4 virel_MatrixVP;\n"                                                                             \
    "out highp vec3 direction;\n"                                                                                      \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    direction = _glesMultiTexCoord0.xyz;\n"                                                                       \
    "}\n"                                                                                                              \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision highp float;\n"                                                                                         \
    "in highp vec3 direction;\n"                                                                                       \
    "out vec4 fragColor;\n" declarations "void main()\n"                                                               \
    "{\n" body "}\n"                                                                                                   \
    "#endif\n"

// The mix is _TexA * (1 - _value) + _TexB * _value: at 0.25 the result is three quarters of _TexA
// and one quarter of _TexB. The value is not clamped, so one outside 0 to 1 extrapolates.
const char kCubeBlendProgram[] =
    VIREL_CUBE_FACE_PROGRAM("uniform samplerCube _TexA;\n"
                            "uniform samplerCube _TexB;\n"
                            "uniform float _value;\n"
                            "uniform float _Level;\n",
                            "    fragColor = mix(textureLod(_TexA, direction, _Level), textureLod(_TexB, direction, "
                            "_Level), _value);\n");

// _Level chooses the mip that is read. The mip drawn into is the caller's render target, which the
// program knows nothing of.
const char kCubeCopyProgram[] = VIREL_CUBE_FACE_PROGRAM("uniform samplerCube _MainTex;\n"
                                                        "uniform float _Level;\n",
                                                        "    fragColor = textureLod(_MainTex, direction, _Level);\n");

// The taps run along the two axes of the face the direction falls on; a tap past the face's
// edge reads the neighbouring face, as the cube's direction lookup does. The radius is at most 3.
const char kCubeBlurProgram[] =
    VIREL_CUBE_FACE_PROGRAM("uniform samplerCube _MainTex;\n"
                            "uniform float _Level;\n"
                            "uniform float _Texel;\n"
                            "uniform float _Scale;\n"
                            "uniform float _Radius;\n",
                            "    vec3 a = abs(direction);\n"
                            "    vec3 u = a.x >= max(a.y, a.z) ? vec3(0.0, 0.0, 1.0) : vec3(1.0, 0.0, 0.0);\n"
                            "    vec3 v = a.y >= max(a.x, a.z) ? vec3(0.0, 0.0, 1.0) : vec3(0.0, 1.0, 0.0);\n"
                            "    float spacing = _Texel * _Scale;\n"
                            "    int radius = int(clamp(_Radius, 0.0, 3.0) + 0.5);\n"
                            "    float sigma = max(_Radius, 1.0) * 0.5;\n"
                            "    vec4 sum = vec4(0.0);\n"
                            "    float total = 0.0;\n"
                            "    for (int i = -3; i <= 3; ++i)\n"
                            "    {\n"
                            "        for (int j = -3; j <= 3; ++j)\n"
                            "        {\n"
                            "            if (abs(i) > radius || abs(j) > radius)\n"
                            "                continue;\n"
                            "            float w = exp(-float(i * i + j * j) / (2.0 * sigma * sigma));\n"
                            "            vec3 tap = direction + (float(i) * u + float(j) * v) * spacing;\n"
                            "            sum += w * textureLod(_MainTex, tap, _Level);\n"
                            "            total += w;\n"
                            "        }\n"
                            "    }\n"
                            "    fragColor = sum / total;\n");

#undef VIREL_CUBE_FACE_PROGRAM

// Makes one property of the given type. A float keeps the default value of a new
// SerializedProperty.
SerializedProperty Property(const char* name, int type)
{
    SerializedProperty property;
    property.m_Name = name;
    property.m_Type = type;
    // The texture defaults belong to texture properties alone. The dimension suits the samplerCube
    // uniforms of these programs, so a property for a flat texture could not be made here
    // unchanged.
    if (type == kSerializedPropertyTexture)
    {
        property.m_DefTexture.m_DefaultName = "black";
        property.m_DefTexture.m_TexDim = 4;
    }
    return property;
}

// The properties keep the order of the lists, textures before floats: the blend shader gets _TexA,
// _TexB, _value, _Level.
ShaderDescription CubeFaceShader(const char* name, const char* program, std::initializer_list<const char*> textures,
                                 std::initializer_list<const char*> floats)
{
    ShaderDescription shader;
    shader.name = name;
    for (const char* texture : textures)
        shader.properties.push_back(Property(texture, kSerializedPropertyTexture));
    for (const char* value : floats)
        shader.properties.push_back(Property(value, kSerializedPropertyFloat));
    ShaderPassDescription pass;
    // The quad must reach every texel of the face, so neither the depth target's contents nor the
    // winding that the caller's matrices give the quad may reject it.
    pass.state.zTest = SerializedShaderFloatValue(8.0f);
    pass.state.zWrite = SerializedShaderFloatValue(0.0f);
    pass.state.culling = SerializedShaderFloatValue(0.0f);
    pass.state.zClip = SerializedShaderFloatValue(1.0f);
    // One call serves both stages: the text goes to the vertex program and the fragment program
    // gets a variant without code. The Metal programs are derived from this text when the asset
    // fields are built.
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "", program);
    ShaderSubShaderDescription sub;
    // The pass is copied into the sub-shader and the sub-shader into the shader, so each has to be
    // complete before it is added.
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

ShaderDescription MakeCubeBlend()
{
    return CubeFaceShader("Hidden/CubeBlend", kCubeBlendProgram, {"_TexA", "_TexB"}, {"_value", "_Level"});
}
ShaderDescription MakeCubeCopy()
{
    return CubeFaceShader("Hidden/CubeCopy", kCubeCopyProgram, {"_MainTex"}, {"_Level"});
}
// A radius of 1 takes int(1.5) = 1 tap to each side, nine in all. Sigma is then 0.5, so a tap
// beside the centre weighs exp(-2), about 0.135, and a corner exp(-4), about 0.018. A radius of 0
// leaves the centre tap, which makes the blur a copy. The centre weighs exp(0) = 1, so the total
// that the sum is divided by is never zero.
ShaderDescription MakeCubeBlur()
{
    return CubeFaceShader("Hidden/CubeBlur", kCubeBlurProgram, {"_MainTex"}, {"_Level", "_Texel", "_Scale", "_Radius"});
}

const BuiltinResourceShader kProbeShaders[] = {
    {"Internal-CubeBlend.shader", 10790, &MakeCubeBlend},
    {"Internal-CubeCopy.shader", 10791, &MakeCubeCopy},
    {"Internal-CubeBlur.shader", 10792, &MakeCubeBlur},
};
} // namespace

// The table has static storage: the pointer stays valid for the whole run and the caller must not
// free it.
const BuiltinResourceShader* GetBuiltinProbeShaders(size_t& count)
{
    count = std::size(kProbeShaders);
    return kProbeShaders;
}
