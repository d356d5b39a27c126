#pragma once
// The program of "Hidden/Internal-ScreenSpaceShadows" (ScreenSpaceShadows.h), GLSL ES 3.00
// without its version line: each of the shader's sub-shaders builds it with its filter's defines
// (kScreenSpaceShadowsFilters) and a variant for each of kScreenSpaceShadowsKeywords.

// The screen-space shadow collection: the quad's corner rays (second texture coordinates) to
// the far plane, scaled by the camera depth texture's linear depth, give each pixel's position;
// the cascade is the one whose split distances (or, with split spheres, whose sphere) hold it,
// and the cascade's world-to-shadow matrix gives its place in the map. The variants with an
// inverse projection rebuild the position from the depth through the camera's inverse
// projection instead, as a custom projection's depth is not linear the usual way.
inline constexpr char kScreenSpaceShadowsProgram[] = R"(#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec4 _glesMultiTexCoord0;
in highp vec4 _glesMultiTexCoord1;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
out highp vec2 uv;
out highp vec3 ray;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy;
    ray = _glesMultiTexCoord1.xyz;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform highp sampler2D _CameraDepthTexture;
uniform highp sampler2DShadow _ShadowMapTexture;
uniform highp vec4 _ZBufferParams;
uniform highp mat4 virel_CameraToWorld;
uniform highp mat4 virel_CameraInvProjection;
uniform highp mat4 virel_WorldToShadow[4];
uniform highp vec4 _LightSplitsNear;
uniform highp vec4 _LightSplitsFar;
uniform highp vec4 virel_ShadowSplitSpheres[4];
uniform highp vec4 virel_ShadowSplitSqRadii;
uniform highp vec4 _LightShadowData;
in highp vec2 uv;
in highp vec3 ray;
out vec4 fragColor;
vec4 CascadeWeights(vec3 world, float depth)
{
#if defined(SHADOWS_SPLIT_SPHERES)
    vec3 d0 = world - virel_ShadowSplitSpheres[0].xyz;
    vec3 d1 = world - virel_ShadowSplitSpheres[1].xyz;
    vec3 d2 = world - virel_ShadowSplitSpheres[2].xyz;
    vec3 d3 = world - virel_ShadowSplitSpheres[3].xyz;
    vec4 distances = vec4(dot(d0, d0), dot(d1, d1), dot(d2, d2), dot(d3, d3));
    vec4 weights = vec4(lessThan(distances, virel_ShadowSplitSqRadii));
    weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);
    return weights;
#else
    return vec4(greaterThanEqual(vec4(depth), _LightSplitsNear)) * vec4(lessThan(vec4(depth), _LightSplitsFar));
#endif
}
float SampleShadow(vec3 coord)
{
#if defined(SOFT_FILTER)
    vec2 texel = 1.0 / vec2(textureSize(_ShadowMapTexture, 0));
    float sum = 0.0;
    for (int y = -1; y <= 1; ++y)
        for (int x = -1; x <= 1; ++x)
            sum += texture(_ShadowMapTexture, vec3(coord.xy + vec2(float(x), float(y)) * texel, coord.z));
    return sum / 9.0;
#else
    return texture(_ShadowMapTexture, coord);
#endif
}
void main()
{
    float rawDepth = texture(_CameraDepthTexture, uv).r;
#if defined(INVERSE_PROJECTION)
    vec4 clip = vec4(uv * 2.0 - 1.0, rawDepth * 2.0 - 1.0, 1.0);
    vec4 view = virel_CameraInvProjection * clip;
    vec3 position = view.xyz / view.w;
    position.z = -position.z;
#else
    vec3 position = ray * (1.0 / (_ZBufferParams.x * rawDepth + _ZBufferParams.y));
#endif
    vec3 world = (virel_CameraToWorld * vec4(position, 1.0)).xyz;
    vec4 weights = CascadeWeights(world, position.z);
    float lit = 1.0;
    if (dot(weights, vec4(1.0)) > 0.0)
    {
        vec3 coord = weights.x * (virel_WorldToShadow[0] * vec4(world, 1.0)).xyz +
                     weights.y * (virel_WorldToShadow[1] * vec4(world, 1.0)).xyz +
                     weights.z * (virel_WorldToShadow[2] * vec4(world, 1.0)).xyz +
                     weights.w * (virel_WorldToShadow[3] * vec4(world, 1.0)).xyz;
        lit = mix(_LightShadowData.x, 1.0, SampleShadow(coord));
    }
    // Shadows fade out over the last part of the shadow distance.
    float fade = clamp(position.z * _LightShadowData.z + _LightShadowData.w, 0.0, 1.0);
    fragColor = vec4(max(lit, fade));
}
#endif
)";

// One sub-shader of the collection a shadow-map filter selects: its "ShadowmapFilter" tag (none
// for the hard, plain one) and the defines its program is built with.
struct ScreenSpaceShadowsFilter
{
    const char* tag;
    const char* defines;
};
inline constexpr ScreenSpaceShadowsFilter kScreenSpaceShadowsFilters[] = {
    {nullptr, ""},
    {"PCF_SOFT", "#define SOFT_FILTER\n"},
    {"PCF_SOFT_FORCE_INV_PROJECTION_IN_PS", "#define SOFT_FILTER\n#define INVERSE_PROJECTION\n"},
    {"HardShadow_FORCE_INV_PROJECTION_IN_PS", "#define INVERSE_PROJECTION\n"},
};

// The variants of each: cascades picked by their split distances, or by their split spheres.
inline constexpr const char* kScreenSpaceShadowsKeywords[] = {"", "SHADOWS_SPLIT_SPHERES"};
