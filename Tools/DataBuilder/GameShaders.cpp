/*
 * Describes the game's shaders in code: GLSL text, render states, properties and tags, listed in
 * one table with a fixed local id for each. A describe function builds a state from OpaqueState or
 * BlendedState, makes a pass of it, lets AddVariants compose the source of each keyword set, and
 * wraps the result in a sub-shader with its properties. AddGameShaders runs the table into a
 * project. The GLSL parts rely on each other, some opening a stage or a function that a later part
 * closes, so the order in which they are listed is part of the program.
 */
#include "Tools/DataBuilder/GameShaders.h"

#include "Managed/VirelEngine.UI/Masking/StencilProperties.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/Lighting/Programs/DeferredLightPrograms.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/GameScenes/GameMaterials.h"

#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

// Being outside the built-in resources, shaders in this file enter the shader name map. They share
// the file's local ids with the managers' PreloadData and scripts.
const char* const kGameShaderFile = DataProject::kGlobalManagerAssets;

namespace
{
// ---- Programs. A program is the concatenation of its parts, after the "#version" line and
// one "#define" line for each keyword of the variant.

// The vertex stage of the lit shaders: world position and normal, texture coordinate, the
// depth fog is measured by, and the clip position for those that sample the screen.
const char kLitVertex[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec3 _glesNormal;
in highp vec4 _glesMultiTexCoord0;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_WorldToObject;
uniform highp mat4 virel_MatrixV;
uniform highp mat4 virel_MatrixVP;
uniform highp vec4 _MainTex_ST;
out highp vec3 worldPosition;
out highp vec3 worldNormal;
out highp vec2 uv;
out highp float viewDepth;
out highp vec4 clipPosition;
#ifdef LIGHTMAP_ON
in highp vec4 _glesMultiTexCoord1;
uniform highp vec4 virel_LightmapST;
out highp vec2 lightmapUV;
#endif
void main()
{
    highp vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
    clipPosition = gl_Position;
    worldPosition = world.xyz;
    // Through the inverse transpose, so that normals stay upright under non-uniform scale.
    worldNormal = (vec4(_glesNormal, 0.0) * virel_WorldToObject).xyz;
    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;
    viewDepth = -(virel_MatrixV * world).z;
#ifdef LIGHTMAP_ON
    lightmapUV = _glesMultiTexCoord1.xy * virel_LightmapST.xy + virel_LightmapST.zw;
#endif
}
#endif
)";

// What the lit fragment stages share: the light, the ambient and the fog.
const char kLitFragmentCommon[] = R"(#ifdef FRAGMENT
precision highp float;
uniform vec4 _WorldSpaceLightPos0;
uniform vec4 _LightColor0;
uniform vec4 glstate_lightmodel_ambient;
uniform vec4 virel_FogColor;
uniform vec4 virel_FogParams;
in highp vec3 worldPosition;
in highp vec3 worldNormal;
in highp vec2 uv;
in highp float viewDepth;
in highp vec4 clipPosition;
out vec4 fragColor;
// A directional light's position holds its direction (w 0), a point light's its place (w 1);
// no light at all is zero and lights nothing.
vec3 DirectionToLight(vec3 position)
{
    vec3 toLight = _WorldSpaceLightPos0.xyz - position * _WorldSpaceLightPos0.w;
    float lengthSquared = dot(toLight, toLight);
    return lengthSquared > 0.0 ? toLight * inversesqrt(lengthSquared) : vec3(0.0);
}
#ifdef LIGHTMAP_ON
uniform sampler2D virel_Lightmap;
in highp vec2 lightmapUV;
#endif
// The ambient holds half the sky colour; a lightmapped surface takes its baked light instead,
// which lightmaps keep at half its range as well. An additional light's pass adds its light
// alone: the base pass drew the ambient, and the fog there already fades what the light adds to
// nothing.
vec3 Ambient()
{
#if defined(VIREL_FORWARD_ADD)
    return vec3(0.0);
#elif defined(LIGHTMAP_ON)
    return texture(virel_Lightmap, lightmapUV).rgb * 2.0;
#else
    return glstate_lightmodel_ambient.rgb * 2.0;
#endif
}
// What is added leaves the target's alpha as the base pass wrote it.
float OutputAlpha(float alpha)
{
#ifdef VIREL_FORWARD_ADD
    return 0.0;
#else
    return alpha;
#endif
}
// The main light's shadows, which the base pass reads from the light's map itself (the game's
// graphics tiers collect none in screen space): compared through the map's comparison sampling
// (soft: 3 x 3 taps, hard: one) and faded out over the last part of the shadow distance;
// unshadowed otherwise. The map is made for comparison, and the device's comparison knows which
// way its depth runs (it is reversed on Metal): read as a plain texture, it gives neither.
#if defined(SHADOWS_DEPTH) && !defined(VIREL_FORWARD_ADD)
uniform highp mat4 virel_WorldToShadow0;
uniform highp vec4 _LightShadowData;
uniform highp sampler2DShadow _ShadowMapTexture;
#ifdef SHADOWS_SOFT
float MapLit(highp vec3 coord)
{
    highp vec2 texel = 1.0 / vec2(textureSize(_ShadowMapTexture, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += texture(_ShadowMapTexture, vec3(coord.xy + vec2(float(x), float(y)) * texel, coord.z));
    return sum / 9.0;
}
#else
float MapLit(highp vec3 coord)
{
    return texture(_ShadowMapTexture, coord);
}
#endif
float LightShadow()
{
    // Through w as well, for a spot light's perspective.
    highp vec4 shadowPosition = virel_WorldToShadow0 * vec4(worldPosition, 1.0);
    highp vec3 coord = shadowPosition.xyz / shadowPosition.w;
    // A receiver beyond the map's depth range (a pin thrown high, seen by the mirror's camera,
    // whose map is fitted to its own view) compares as if on the range's end. A fixed-point map
    // clamps the depth so itself; a float one, as on Metal, would leave it past the end and
    // always shadowed under reversed depth.
    coord.z = clamp(coord.z, 0.0, 1.0);
    float lit = mix(_LightShadowData.x, 1.0, MapLit(coord));
    // Only a directional light's shadows end at the shadow distance.
    float fade = clamp(viewDepth * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
    return _WorldSpaceLightPos0.w == 0.0 ? max(lit, fade) : lit;
}
#else
float LightShadow()
{
    return 1.0;
}
#endif
vec3 LightColour()
{
    return _LightColor0.rgb * LightShadow();
}
vec3 FogColour()
{
#ifdef VIREL_FORWARD_ADD
    return vec3(0.0);
#else
    return virel_FogColor.rgb;
#endif
}
vec3 ApplyFog(vec3 colour)
{
#if defined(FOG_LINEAR)
    float visible = viewDepth * virel_FogParams.z + virel_FogParams.w;
#elif defined(FOG_EXP)
    float visible = exp2(-viewDepth * virel_FogParams.y);
#elif defined(FOG_EXP2)
    float density = viewDepth * virel_FogParams.x;
    float visible = exp2(-density * density);
#else
    float visible = 1.0;
#endif
    return mix(FogColour(), colour, clamp(visible, 0.0, 1.0));
}
)";

// Within a fragment stage, after its precision: while an object cross-fades between two levels
// of detail, it keeps the share virel_LODFade.x of its pixels, picked by a 4 x 4 ordered dither
// on the screen.
const char kLODFadeFragment[] = R"(uniform highp vec4 virel_LODFade;
void ApplyLODFade()
{
#ifdef LOD_FADE_CROSSFADE
    const float order[16] = float[16](0.0, 8.0, 2.0, 10.0, 12.0, 4.0, 14.0, 6.0, 3.0, 11.0, 1.0, 9.0, 15.0, 7.0, 13.0, 5.0);
    int x = int(mod(gl_FragCoord.x, 4.0));
    int y = int(mod(gl_FragCoord.y, 4.0));
    if ((order[y * 4 + x] + 0.5) / 16.0 > virel_LODFade.x)
        discard;
#endif
}
)";

// Marks the program of an additional light's pass.
const char kForwardAddPart[] = "#define VIREL_FORWARD_ADD\n";

// Follows kLitFragmentCommon, whose FRAGMENT block its last line closes. The highlight's exponent
// is exp2(1 + 10 * _Glossiness), so 0.5 gives exp2(6) = 64, and it is scaled by the glossiness
// again, which leaves none at 0. When light and eye lie exactly opposite, the halfway vector is
// zero and the normal stands in, as normalising it would divide by zero. With no light the diffuse
// term is 0, which also switches the highlight off.
const char kStandardFragment[] = R"(uniform vec4 _WorldSpaceCameraPos;
uniform vec4 _Color;
uniform float _Glossiness;
uniform sampler2D _MainTex;
void main()
{
    ApplyLODFade();
    vec4 albedo = texture(_MainTex, uv) * _Color;
    vec3 normal = normalize(worldNormal);
    vec3 toLight = DirectionToLight(worldPosition);
    float diffuse = max(dot(normal, toLight), 0.0);
    vec3 toEye = normalize(_WorldSpaceCameraPos.xyz - worldPosition);
    vec3 halfway = toLight + toEye;
    float halfwayLength = dot(halfway, halfway);
    halfway = halfwayLength > 0.0 ? halfway * inversesqrt(halfwayLength) : normal;
    float highlight = diffuse > 0.0
        ? pow(max(dot(normal, halfway), 0.0), exp2(1.0 + 10.0 * _Glossiness)) * _Glossiness
        : 0.0;
    vec3 lit = albedo.rgb * (Ambient() + LightColour() * diffuse) + LightColour() * highlight;
    fragColor = vec4(ApplyFog(lit), OutputAlpha(albedo.a));
}
#endif
)";

// Ends the FRAGMENT block that kLitFragmentCommon opens. The screen position comes from the clip
// position: x 1 with w 2 is 0.5 after the division and 0.75 across the texture. In an additional
// light's pass the reflection is black, so the mix only scales the light by one minus the
// reflectivity, the same share the base pass gives the surface; sampling the mirror there would
// add the reflection once more for each light.
const char kLaneMirrorFragment[] = R"(uniform vec4 _Color;
uniform float _Reflectivity;
uniform sampler2D _MainTex;
uniform sampler2D _ReflectionTex;
void main()
{
    ApplyLODFade();
    vec4 albedo = texture(_MainTex, uv) * _Color;
    vec3 normal = normalize(worldNormal);
    float diffuse = max(dot(normal, DirectionToLight(worldPosition)), 0.0);
    vec3 lit = albedo.rgb * (Ambient() + LightColour() * diffuse);
    // The mirror camera renders what this fragment would show at the same place on screen; an
    // additional light adds only its share of the surface's own colour.
    vec2 screen = clipPosition.xy / clipPosition.w * 0.5 + 0.5;
#ifdef VIREL_FORWARD_ADD
    vec3 reflection = vec3(0.0);
#else
    vec3 reflection = texture(_ReflectionTex, screen).rgb;
#endif
    fragColor = vec4(ApplyFog(mix(lit, reflection, _Reflectivity)), OutputAlpha(albedo.a));
}
#endif
)";

// Up to its fragment stage's precision.
const char kUnlitVertex[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec4 _glesMultiTexCoord0;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
uniform highp vec4 _MainTex_ST;
out highp vec2 uv;
#ifdef LIGHTMAP_ON
in highp vec4 _glesMultiTexCoord1;
uniform highp vec4 virel_LightmapST;
out highp vec2 lightmapUV;
#endif
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;
#ifdef LIGHTMAP_ON
    lightmapUV = _glesMultiTexCoord1.xy * virel_LightmapST.xy + virel_LightmapST.zw;
#endif
}
#endif
#ifdef FRAGMENT
precision mediump float;
)";

// Lightmapped, the texture is also lit by its lightmap (kept at half its range).
const char kUnlitFragment[] = R"(uniform vec4 _Color;
uniform sampler2D _MainTex;
in highp vec2 uv;
out vec4 fragColor;
#ifdef LIGHTMAP_ON
uniform sampler2D virel_Lightmap;
in highp vec2 lightmapUV;
#endif
void main()
{
    ApplyLODFade();
    fragColor = texture(_MainTex, uv) * _Color;
#ifdef LIGHTMAP_ON
    fragColor.rgb *= texture(virel_Lightmap, lightmapUV).rgb * 2.0;
#endif
}
#endif
)";

// Drawn on a sphere or a cube round the camera: the vertex's own position is the direction.
const char kSkyboxProgram[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
out highp vec3 direction;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    direction = _glesVertex.xyz;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform vec4 _SkyColor;
uniform vec4 _HorizonColor;
uniform vec4 _GroundColor;
uniform float _Exposure;
in highp vec3 direction;
out vec4 fragColor;
void main()
{
    highp float directionLength = length(direction);
    float up = directionLength > 0.0 ? direction.y / directionLength : 0.0;
    vec3 colour = up >= 0.0 ? mix(_HorizonColor.rgb, _SkyColor.rgb, sqrt(up))
                            : mix(_HorizonColor.rgb, _GroundColor.rgb, sqrt(-up));
    fragColor = vec4(colour * _Exposure, 1.0);
}
#endif
)";

// The vertex stage of the sprite, UI and text shaders: vertex colour times tint, texture
// coordinate, and (for the UI's clipping) the position on the canvas.
const char kColouredVertex[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in lowp vec4 _glesColor;
in highp vec4 _glesMultiTexCoord0;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
uniform highp vec4 _MainTex_ST;
uniform lowp vec4 _Color;
out lowp vec4 colour;
out highp vec2 uv;
out highp vec2 canvasPosition;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    colour = _glesColor * _Color;
    uv = _glesMultiTexCoord0.xy * _MainTex_ST.xy + _MainTex_ST.zw;
    canvasPosition = _glesVertex.xy;
}
#endif
)";

// The colour arrives with the tint already multiplied in by kColouredVertex, so _Color is not read
// here. The output is not multiplied by its alpha, which is left to the blending of BlendedState.
const char kSpriteFragment[] = R"(#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
in lowp vec4 colour;
in highp vec2 uv;
in highp vec2 canvasPosition;
out vec4 fragColor;
void main()
{
    fragColor = texture(_MainTex, uv) * colour;
}
#endif
)";

// _TextureSampleAdd lets an alpha-only texture (a font's) draw in the vertex colour. The ETC1
// form takes its alpha from the red of a second texture, as ETC1 textures hold no alpha.
const char kUIFragmentHead[] = R"(#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
uniform vec4 _TextureSampleAdd;
uniform highp vec4 _ClipRect;
in lowp vec4 colour;
in highp vec2 uv;
in highp vec2 canvasPosition;
out vec4 fragColor;
)";

// Opens main and leaves it open: kUIFragmentTail goes on with the variable drawn and closes both
// the function and the stage. With a _TextureSampleAdd of (1, 1, 1, 0), a font texel (0, 0, 0,
// 0.4) becomes (1, 1, 1, 0.4) and draws as the vertex colour at 0.4 of its alpha.
const char kUIFragmentSample[] = R"(void main()
{
    vec4 drawn = (texture(_MainTex, uv) + _TextureSampleAdd) * colour;
)";

// Takes the place of kUIFragmentSample and must leave the same variable, drawn, for the tail. The
// second sampler is declared here, ahead of main, because a uniform can only stand at global
// scope.
const char kUIETC1FragmentSample[] = R"(uniform sampler2D _AlphaTex;
void main()
{
    vec4 texel = vec4(texture(_MainTex, uv).rgb, texture(_AlphaTex, uv).r);
    vec4 drawn = (texel + _TextureSampleAdd) * colour;
)";

// Clipping and alpha clipping after either sample.
const char kUIFragmentTail[] = R"(#ifdef VIREL_UI_CLIP_RECT
    // Inside the rectangle (min x, min y, max x, max y) on the canvas, nothing outside.
    vec2 inside = step(_ClipRect.xy, canvasPosition) * step(canvasPosition, _ClipRect.zw);
    drawn.a *= inside.x * inside.y;
#endif
#ifdef VIREL_UI_ALPHACLIP
    if (drawn.a < 0.001)
        discard;
#endif
    fragColor = drawn;
}
#endif
)";

// A font's atlas holds coverage in alpha only.
const char kTextFragment[] = R"(#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
in lowp vec4 colour;
in highp vec2 uv;
in highp vec2 canvasPosition;
out vec4 fragColor;
void main()
{
    fragColor = vec4(colour.rgb, colour.a * texture(_MainTex, uv).a);
}
#endif
)";

// ---- Render states (comparison 4: less or equal, 8: always; cull 0: none, 2: back faces;
// blend 5: source alpha, 10: one minus source alpha; stencil operation 2: replace).

SerializedShaderFloatValue Named(float value, const char* property)
{
    // The name ties the state field to a material property, so that materials of one shader can
    // differ in render state without a variant for each.
    SerializedShaderFloatValue named(value);
    named.name.SetFromName(property);
    return named;
}

// Depth tested and written, back faces culled, colour written as drawn, no stencil test.
SerializedShaderState OpaqueState()
{
    // The other states of these shaders start from this one and override fields, so a change here
    // reaches blended, sky and stencil passes as well.
    SerializedShaderState state;
    // Less or equal, not less: the additional light pass draws the same surface again at the depth
    // the base pass wrote, and would fail a strict comparison.
    state.zTest = SerializedShaderFloatValue(4.0f);
    state.zWrite = SerializedShaderFloatValue(1.0f);
    state.culling = SerializedShaderFloatValue(2.0f);
    state.zClip = SerializedShaderFloatValue(1.0f);
    state.stencilReadMask = SerializedShaderFloatValue(255.0f);
    state.stencilWriteMask = SerializedShaderFloatValue(255.0f);
    // Always passes, whatever an earlier mask left in the stencil, for both faces and for the set
    // common to them.
    for (SerializedStencilOp* op : {&state.stencilOp, &state.stencilOpFront, &state.stencilOpBack})
        op->comp = SerializedShaderFloatValue(8.0f);
    return state;
}

// Both faces, depth tested but not written, mixed over what is drawn by its alpha.
SerializedShaderState BlendedState()
{
    SerializedShaderState state = OpaqueState();
    // A transparent surface that wrote depth would hide other transparent ones drawn after it and
    // lying behind it.
    state.zWrite = SerializedShaderFloatValue(0.0f);
    // A sprite or text mirrored by a negative scale turns its winding round and would vanish if
    // back faces were culled.
    state.culling = SerializedShaderFloatValue(0.0f);
    SerializedShaderRTBlendState& blend = state.rtBlend[0];
    // Source 1.0 at alpha 0.25 over 0.2 gives 0.25 + 0.75 * 0.2 = 0.4. The alpha channel is mixed
    // by the same factors, so 0.5 drawn over 1 leaves 0.25 + 0.5 = 0.75 in the target.
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(5.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(10.0f);
    return state;
}

// ---- Properties

SerializedProperty Property(const char* name, const char* description, int32_t type)
{
    // Sets what the kinds of property have in common; the default value is left to the function
    // that knows the kind.
    SerializedProperty property;
    property.m_Name = name;
    property.m_Description = description;
    property.m_Type = type;
    return property;
}

SerializedProperty Colour(const char* name, const char* description, float r, float g, float b, float a)
{
    SerializedProperty property = Property(name, description, kSerializedPropertyColor);
    // The four default slots hold red, green, blue and alpha for a colour. A float uses the first
    // alone, and a range puts its limits in the second and third.
    property.m_DefValue[0] = r;
    property.m_DefValue[1] = g;
    property.m_DefValue[2] = b;
    property.m_DefValue[3] = a;
    return property;
}

SerializedProperty Float(const char* name, const char* description, float value)
{
    SerializedProperty property = Property(name, description, kSerializedPropertyFloat);
    property.m_DefValue[0] = value;
    return property;
}

// The value comes before its limits in the arguments, as in 0.5, 0, 1 for the smoothness. Nothing
// here checks that it lies between them.
SerializedProperty Range(const char* name, const char* description, float value, float low, float high)
{
    SerializedProperty property = Property(name, description, kSerializedPropertyRange);
    property.m_DefValue[0] = value;
    property.m_DefValue[1] = low;
    property.m_DefValue[2] = high;
    return property;
}

// A 2D texture that reads as the built-in texture of defaultName while none is set.
SerializedProperty Texture(const char* name, const char* description, const char* defaultName)
{
    SerializedProperty property = Property(name, description, kSerializedPropertyTexture);
    // The default decides what an unset texture does to the result: "white" multiplies by one and
    // leaves the tint as it is, "black" contributes nothing where the sample is mixed in.
    property.m_DefTexture.m_DefaultName = defaultName;
    property.m_DefTexture.m_TexDim = 2;
    return property;
}

// ---- Shaders

// The variants of the program made of the parts, one for each keyword set (space-separated
// names; "" for none).
void AddVariants(ShaderPassDescription& pass, std::initializer_list<const char*> parts,
                 const std::vector<std::string>& keywordSets)
{
    // Joined once, since the variants differ only in the defines set in front of it. No line break
    // is added between parts, so each has to end its own last line.
    std::string body;
    for (const char* part : parts)
        body += part;
    for (const std::string& keywords : keywordSets)
    {
        // GLSL ES wants the version line first. A define that belongs to the pass, such as
        // kForwardAddPart, therefore travels as the first part of the body and not ahead of this
        // text.
        std::string code = "#version 300 es\n";
        const std::string names(keywords);
        size_t start = 0;
        // "FOG_EXP LOD_FADE_CROSSFADE" is cut at 0 to 7 and 8 to 26; start then becomes 27, past
        // the size of 26, and the loop ends. The empty set skips the loop, so its program has no
        // keyword defined.
        while (start < names.size())
        {
            size_t end = names.find(' ', start);
            if (end == std::string::npos)
                end = names.size();
            // An empty name, as between two spaces, is passed over. The names are defined without
            // a value, so the GLSL parts must test them with ifdef or defined; a plain if on such
            // a name does not compile.
            if (end > start)
                code += "#define " + names.substr(start, end - start) + "\n";
            start = end + 1;
        }
        code += body;
        // One source holds both stages, parted by VERTEX and FRAGMENT, and both see the same
        // defines. LIGHTMAP_ON depends on that: it declares lightmapUV as an output of one stage
        // and an input of the other.
        AddLinkedProgramVariant(pass, kGpuProgramGLES3, keywords.c_str(), code.c_str());
    }
}

// The empty set is the program without fog, where ApplyFog keeps the colour whole. The list is
// built in place, so the array behind it lives as long as this constant does.
const std::initializer_list<const char*> kFogVariants = {"", "FOG_LINEAR", "FOG_EXP", "FOG_EXP2"};

// Each keyword set alone and with the cross-fade between levels of detail.
std::vector<std::string> WithLODFade(std::initializer_list<const char*> keywordSets)
{
    // Doubles the sets and turns them into strings that the other helpers can extend: the four fog
    // sets become eight.
    std::vector<std::string> sets;
    for (const char* keywords : keywordSets)
    {
        sets.push_back(keywords);
        // The empty set is handled apart so that the stored keyword string does not begin with a
        // space.
        sets.push_back(*keywords == '\0' ? std::string("LOD_FADE_CROSSFADE")
                                         : std::string(keywords) + " LOD_FADE_CROSSFADE");
    }
    return sets;
}

// Each keyword set alone and with the keyword added.
std::vector<std::string> WithKeyword(const std::vector<std::string>& keywordSets, const char* keyword)
{
    // Doubles the number of sets, and each becomes a linked program of its own, so a keyword added
    // this way costs as many programs as there were before it.
    std::vector<std::string> sets;
    for (const std::string& keywords : keywordSets)
    {
        sets.push_back(keywords);
        sets.push_back(keywords.empty() ? std::string(keyword) : keywords + " " + keyword);
    }
    return sets;
}

// Each keyword set alone and with the main light's shadows from its map, hard and soft.
std::vector<std::string> WithMainLightShadows(const std::vector<std::string>& keywordSets)
{
    // Triples the sets: eight become 24. SHADOWS_SOFT comes only together with SHADOWS_DEPTH,
    // because the lit fragment reads it only inside the block that SHADOWS_DEPTH opens.
    std::vector<std::string> sets;
    for (const std::string& keywords : keywordSets)
        for (const char* shadows : {"", "SHADOWS_DEPTH", "SHADOWS_DEPTH SHADOWS_SOFT"})
            sets.push_back(*shadows == '\0' ? keywords
                                            : (keywords.empty() ? std::string(shadows) : keywords + " " + shadows));
    return sets;
}

// Each keyword set alone and with the lightmap of a lightmapped renderer.
std::vector<std::string> WithLightmap(const std::vector<std::string>& keywordSets)
{
    // Goes round the other helpers, so that a lightmapped renderer finds its variant under each
    // combination of the keywords they made.
    return WithKeyword(keywordSets, "LIGHTMAP_ON");
}

// A tag as written: its name and value.
struct TagText
{
    const char* name;
    const char* value;
};

// Appends to what the array already holds, for the tags of passes and of sub-shaders alike.
void AddTags(ShaderRecordArray<ShaderTagDescription>& out, std::initializer_list<TagText> tags)
{
    for (const TagText& tag : tags)
    {
        ShaderTagDescription description;
        description.name = tag.name;
        description.value = tag.value;
        out.push_back(description);
    }
}

// The pass is copied in, so its variants and tags must be complete before this call. A shader of
// several passes adds the rest to subShaders[0] afterwards, as LitShader does.
ShaderDescription OneSubShader(const char* name, std::initializer_list<TagText> tags, const ShaderPassDescription& pass)
{
    ShaderDescription shader;
    shader.name = name;
    ShaderSubShaderDescription sub;
    AddTags(sub.tags, tags);
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}

// The pass has no program yet; AddVariants must be run on it before it goes into a sub-shader.
ShaderPassDescription Pass(const char* name, const SerializedShaderState& state,
                           std::initializer_list<TagText> tags = {})
{
    ShaderPassDescription pass;
    pass.name = name;
    pass.state = state;
    AddTags(pass.tags, tags);
    return pass;
}

// A lit opaque shader of the fragment stage: its forward base pass with the main light (its
// shadows from its map with "SHADOWS_DEPTH"), the ambient and the fog, the pass each additional
// pixel light adds to it, and its shadow caster; a lightmapped one's base pass also draws
// lightmapped renderers.
ShaderDescription LitShader(const char* name, const char* fragment, bool lightmapped)
{
    ShaderPassDescription base = Pass("FORWARD", OpaqueState(), {{"LightMode", "ForwardBase"}});
    // Four fog modes, with and without the cross-fade, times three shadow forms make 24 variants,
    // and lightmapping doubles them to 48.
    const std::vector<std::string> baseVariants = WithMainLightShadows(WithLODFade(kFogVariants));
    // The order matters: kLitFragmentCommon opens the fragment stage and sets its precision, the
    // fade function needs that precision, and the last part calls the functions of both and closes
    // the stage.
    AddVariants(base, {kLitVertex, kLitFragmentCommon, kLODFadeFragment, fragment},
                lightmapped ? WithLightmap(baseVariants) : baseVariants);
    SerializedShaderState added = OpaqueState();
    // The base pass has already written this surface's depth, and the less-or-equal test kept from
    // OpaqueState limits the added light to the surface that is visible.
    added.zWrite = SerializedShaderFloatValue(0.0f);
    SerializedShaderRTBlendState& blend = added.rtBlend[0];
    // Source and target are summed. As OutputAlpha answers 0 in this pass, a target alpha of 0.8
    // stays 0.8 however many lights are added.
    blend.srcBlend = blend.srcBlendAlpha = SerializedShaderFloatValue(1.0f);
    blend.destBlend = blend.destBlendAlpha = SerializedShaderFloatValue(1.0f);
    ShaderPassDescription add = Pass("FORWARD_DELTA", added, {{"LightMode", "ForwardAdd"}});
    // The marker stands ahead of the parts that test it. Shadows and lightmaps have no variants
    // here, since under the marker LightShadow is 1 and Ambient is 0. The fog sets stay, because
    // added light must fade with distance too: at a visibility of 0.25 a quarter of it is added.
    AddVariants(add, {kForwardAddPart, kLitVertex, kLitFragmentCommon, kLODFadeFragment, fragment},
                WithLODFade(kFogVariants));
    ShaderDescription shader = OneSubShader(name, {{"RenderType", "Opaque"}, {"Queue", "Geometry"}}, base);
    // Safe to index, as OneSubShader makes exactly one sub-shader. The base pass stays first.
    shader.subShaders[0].passes.push_back(add);
    shader.subShaders[0].passes.push_back(MakeShadowCasterPass());
    return shader;
}

ShaderDescription DescribeStandard()
{
    ShaderDescription shader = LitShader(Bowling::shaders::kStandard, kStandardFragment, true);
    // Property names are the uniform names of the GLSL parts; one spelled differently would leave
    // its uniform without the material's value.
    shader.properties.push_back(Colour("_Color", "Color", 1, 1, 1, 1));
    shader.properties.push_back(Texture("_MainTex", "Albedo", "white"));
    // The limits keep the highlight's exponent between exp2(1) = 2 and exp2(11) = 2048.
    shader.properties.push_back(Range("_Glossiness", "Smoothness", 0.5f, 0.0f, 1.0f));
    return shader;
}

ShaderDescription DescribeUnlit()
{
    ShaderPassDescription pass = Pass("UNLIT", OpaqueState());
    // Four variants: plain, cross-faded, and both again with the lightmap. Fog is left out because
    // kUnlitFragment has no code for it, so a set with a fog keyword would only repeat the same
    // program.
    AddVariants(pass, {kUnlitVertex, kLODFadeFragment, kUnlitFragment}, WithLightmap(WithLODFade({""})));
    ShaderDescription shader =
        OneSubShader(Bowling::shaders::kUnlit, {{"RenderType", "Opaque"}, {"Queue", "Geometry"}}, pass);
    shader.properties.push_back(Colour("_Color", "Color", 1, 1, 1, 1));
    shader.properties.push_back(Texture("_MainTex", "Texture", "white"));
    return shader;
}

ShaderDescription DescribeLaneMirror()
{
    // Not lightmapped, so the base pass has 24 variants and the surface takes its ambient from the
    // uniform alone.
    ShaderDescription shader = LitShader(Bowling::shaders::kLaneMirror, kLaneMirrorFragment, false);
    shader.properties.push_back(Colour("_Color", "Color", 1, 1, 1, 1));
    shader.properties.push_back(Texture("_MainTex", "Surface", "white"));
    // Black until the mirror has rendered: the lane shows its own colour, dimmed by the polish.
    shader.properties.push_back(Texture(Bowling::kReflectionTextureProperty, "Reflection", "black"));
    // At 0.3 the fragment is 0.7 of the lit surface and 0.3 of the mirror image, so a lit value of
    // 0.5 shows as 0.35 while the reflection is black.
    shader.properties.push_back(Range("_Reflectivity", "Reflectivity", 0.3f, 0.0f, 1.0f));
    return shader;
}

ShaderDescription DescribeSkybox()
{
    SerializedShaderState state = OpaqueState();
    // The sky leaves depth alone, so whatever is drawn after it covers it, and the depth test kept
    // from OpaqueState hides it behind what was drawn before.
    state.zWrite = SerializedShaderFloatValue(0.0f);
    // The camera is inside the sphere or cube and may see its back faces, which culling would
    // remove.
    state.culling = SerializedShaderFloatValue(0.0f);
    ShaderPassDescription pass = Pass("SKY", state);
    AddVariants(pass, {kSkyboxProgram}, {""});
    ShaderDescription shader =
        OneSubShader(Bowling::shaders::kSkybox,
                     {{"Queue", "Background"}, {"RenderType", "Background"}, {"PreviewType", "Skybox"}}, pass);
    // The square root in the program makes the sky colour rise quickly above the horizon: a
    // direction with up 0.25 is already half way, so red is 0.59 between 0.82 and 0.36.
    shader.properties.push_back(Colour("_SkyColor", "Sky", 0.36f, 0.55f, 0.82f, 1));
    shader.properties.push_back(Colour("_HorizonColor", "Horizon", 0.82f, 0.86f, 0.90f, 1));
    shader.properties.push_back(Colour("_GroundColor", "Ground", 0.33f, 0.31f, 0.29f, 1));
    // A plain factor on the finished colour; 1 shows the three colours as given and 0 makes the
    // sky black.
    shader.properties.push_back(Range("_Exposure", "Exposure", 1.0f, 0.0f, 8.0f));
    return shader;
}

// Common to the sprite, UI and text shaders, whose draws belong after the opaque ones they are
// blended over.
const std::initializer_list<TagText> kTransparentTags = {{"Queue", "Transparent"},
                                                         {"IgnoreProjector", "True"},
                                                         {"RenderType", "Transparent"},
                                                         {"PreviewType", "Plane"},
                                                         {"CanUseSpriteAtlas", "True"}};

ShaderDescription DescribeSprite()
{
    ShaderPassDescription pass = Pass("SPRITE", BlendedState());
    // One variant without keywords: sprites here have no clip rectangle, fog or cross-fade.
    AddVariants(pass, {kColouredVertex, kSpriteFragment}, {""});
    ShaderDescription shader = OneSubShader(Bowling::shaders::kSpriteDefault, kTransparentTags, pass);
    shader.properties.push_back(Texture("_MainTex", "Sprite Texture", "white"));
    shader.properties.push_back(Colour("_Color", "Tint", 1, 1, 1, 1));
    return shader;
}

// The stencil material cache sets the six stencil properties and the alpha clip on copies of
// a UI material, so that masks nest. The depth comparison is the canvas system's global choice:
// less or equal while canvases draw inside cameras, always for the overlay pass.
ShaderDescription UIShader(const char* name, const char* sample)
{
    SerializedShaderState state = BlendedState();
    state.zTest = Named(8.0f, "virel_GUIZTestMode");
    state.stencilRef = Named(0.0f, VirelEngineUI::kStencilIdProperty);
    // Always and keep are the state of a graphic outside any mask: it draws whatever the stencil
    // holds and leaves the stencil unchanged.
    state.stencilOp.comp = Named(float(VirelEngineUI::kCompareAlways), VirelEngineUI::kStencilComparisonProperty);
    state.stencilOp.pass = Named(float(VirelEngineUI::kStencilOpKeep), VirelEngineUI::kStencilOperationProperty);
    state.stencilReadMask = Named(255.0f, VirelEngineUI::kStencilReadMaskProperty);
    state.stencilWriteMask = Named(255.0f, VirelEngineUI::kStencilWriteMaskProperty);
    // With no channel set, a graphic can still write the stencil while its colour stays invisible.
    state.rtBlend[0].colMask = Named(float(VirelEngineUI::kColorWriteAll), VirelEngineUI::kColorMaskProperty);
    ShaderPassDescription pass = Pass("DEFAULT", state);
    // The sample part opens main and the tail closes it, so these two must follow each other.
    // Clipping and alpha clipping are independent, hence four sets. The alpha clip keyword has to
    // be the very name that kUIFragmentTail tests, or its variants would discard nothing.
    AddVariants(pass, {kColouredVertex, kUIFragmentHead, sample, kUIFragmentTail},
                {"", "VIREL_UI_CLIP_RECT", VirelEngineUI::kAlphaClipKeyword,
                 std::string("VIREL_UI_CLIP_RECT ") + VirelEngineUI::kAlphaClipKeyword});
    ShaderDescription shader = OneSubShader(name, kTransparentTags, pass);
    shader.properties.push_back(Texture("_MainTex", "Sprite Texture", "white"));
    shader.properties.push_back(Colour("_Color", "Tint", 1, 1, 1, 1));
    // These defaults repeat the numbers given to the named state fields above, so that a fresh
    // material draws just as the state alone would. Change both together.
    shader.properties.push_back(
        Float(VirelEngineUI::kStencilComparisonProperty, "Stencil Comparison", float(VirelEngineUI::kCompareAlways)));
    shader.properties.push_back(Float(VirelEngineUI::kStencilIdProperty, "Stencil ID", 0.0f));
    shader.properties.push_back(
        Float(VirelEngineUI::kStencilOperationProperty, "Stencil Operation", float(VirelEngineUI::kStencilOpKeep)));
    shader.properties.push_back(Float(VirelEngineUI::kStencilWriteMaskProperty, "Stencil Write Mask", 255.0f));
    shader.properties.push_back(Float(VirelEngineUI::kStencilReadMaskProperty, "Stencil Read Mask", 255.0f));
    shader.properties.push_back(
        Float(VirelEngineUI::kColorMaskProperty, "Color Mask", float(VirelEngineUI::kColorWriteAll)));
    // The GLSL tests the keyword, not this number, so a material that sets it needs the keyword
    // enabled as well to discard anything.
    shader.properties.push_back(Float(VirelEngineUI::kAlphaClipProperty, "Use Alpha Clip", 0.0f));
    return shader;
}

ShaderDescription DescribeUI()
{
    return UIShader(Bowling::shaders::kUIDefault, kUIFragmentSample);
}

ShaderDescription DescribeUIETC1()
{
    ShaderDescription shader = UIShader(Bowling::shaders::kUIDefaultETC1, kUIETC1FragmentSample);
    // While no alpha texture is set, the red of "white" is 1 and the image draws opaque.
    shader.properties.push_back(Texture("_AlphaTex", "Alpha Texture", "white"));
    return shader;
}

ShaderDescription DescribeText()
{
    ShaderPassDescription pass = Pass("TEXT", BlendedState());
    // Takes only alpha from the atlas and all colour from the vertices, so unlike the UI shader it
    // needs no _TextureSampleAdd to turn black texels into text.
    AddVariants(pass, {kColouredVertex, kTextFragment}, {""});
    ShaderDescription shader = OneSubShader(Bowling::shaders::kText, kTransparentTags, pass);
    shader.properties.push_back(Texture("_MainTex", "Font Texture", "white"));
    shader.properties.push_back(Colour("_Color", "Text Color", 1, 1, 1, 1));
    return shader;
}

ShaderDescription DescribeStencilWrite()
{
    SerializedShaderState state = OpaqueState();
    // Always passes, so the mark is set over the whole shape, even where nearer surfaces hide it.
    state.zTest = SerializedShaderFloatValue(8.0f);
    state.zWrite = SerializedShaderFloatValue(0.0f);
    state.culling = SerializedShaderFloatValue(0.0f);
    // No colour channel is written: with depth writing off too, the stencil is all that this pass
    // changes.
    state.rtBlend[0].colMask = SerializedShaderFloatValue(0.0f);
    // Replace stores the reference where stencil and depth tests pass, and both always do here.
    // With the write mask of 255 the whole byte is replaced, so a pixel under the shape holds 1
    // unless the material sets another _StencilRef.
    state.stencilOp.pass = SerializedShaderFloatValue(2.0f);
    state.stencilRef = Named(1.0f, "_StencilRef");
    ShaderPassDescription pass = Pass("STENCIL", state);
    AddVariants(pass, {kStencilWriteProgram}, {""});
    ShaderDescription shader = OneSubShader(Bowling::shaders::kStencilWrite, {{"RenderType", "Opaque"}}, pass);
    shader.properties.push_back(Float("_StencilRef", "Stencil Value", 1.0f));
    return shader;
}

// Well above the managers' script assets, which are numbered from 2.
const GameShader kGameShaders[] = {
    {Bowling::shaders::kStandard, 1001, &DescribeStandard},
    {Bowling::shaders::kUnlit, 1002, &DescribeUnlit},
    {Bowling::shaders::kLaneMirror, 1003, &DescribeLaneMirror},
    {Bowling::shaders::kSkybox, 1004, &DescribeSkybox},
    {Bowling::shaders::kSpriteDefault, 1005, &DescribeSprite},
    {Bowling::shaders::kUIDefault, 1006, &DescribeUI},
    {Bowling::shaders::kText, 1007, &DescribeText},
    {Bowling::shaders::kStencilWrite, 1008, &DescribeStencilWrite},
    {Bowling::shaders::kUIDefaultETC1, 1009, &DescribeUIETC1},
};
} // namespace

// The table is static, so the pointer stays valid for the whole run and is not the caller's to
// free. The count is written to the argument.
const GameShader* GetGameShaders(size_t& count)
{
    count = std::size(kGameShaders);
    return kGameShaders;
}

// Stops at the first shader the project refuses and answers false; those added before it stay in
// the project, which is then incomplete.
bool AddGameShaders(DataProject& project)
{
    // Descriptions are built here, one for each row of the table, but their stored forms are made
    // only by the project's Write, so a description that cannot be stored makes that call fail and
    // not this one.
    for (const GameShader& shader : kGameShaders)
        if (project.AddShader(kGameShaderFile, shader.localId, shader.describe()) == nullptr)
            return false;
    return true;
}
