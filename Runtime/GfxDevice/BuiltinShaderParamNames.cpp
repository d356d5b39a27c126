/*
 * Translates built-in shader parameter names into indices and back. The name lists are the source:
 * a name's position is its index, and aliases and array names lead to positions in the same list.
 * The first lookup builds four groups, one per kind of parameter, each sorted by name so that Find
 * can search by halves. Array sizes come from the same groups, while the index-to-name functions
 * read the lists directly and need no tables. The groups live behind one static pointer until
 * CleanupBuiltinParamNames deletes them, and a later lookup builds them again.
 */
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"

#include <algorithm>
#include <cstring>

namespace
{
// Indices are meaningful only within their own list: virel_MatrixV is 2 here but 1 in
// kBuiltinMatrixNames.
const char* const kBuiltinPerDrawNames[] = {
    "virel_ObjectToWorld", "virel_WorldToObject",       "virel_MatrixV",
    "virel_MatrixInvV",    "glstate_matrix_projection", "virel_MatrixVP",
};
// kVectorAliases and kVectorArrays hold positions in this list as plain numbers, so inserting or
// moving a name means adjusting them too. Elements of one array must stay next to each other and
// in order.
const char* const kBuiltinVectorNames[] = {
    "virel_LightColor0",
    "virel_LightColor1",
    "virel_LightColor2",
    "virel_LightColor3",
    "virel_LightColor4",
    "virel_LightColor5",
    "virel_LightColor6",
    "virel_LightColor7",
    "virel_LightPosition0",
    "virel_LightPosition1",
    "virel_LightPosition2",
    "virel_LightPosition3",
    "virel_LightPosition4",
    "virel_LightPosition5",
    "virel_LightPosition6",
    "virel_LightPosition7",
    "virel_SpotDirection0",
    "virel_SpotDirection1",
    "virel_SpotDirection2",
    "virel_SpotDirection3",
    "virel_SpotDirection4",
    "virel_SpotDirection5",
    "virel_SpotDirection6",
    "virel_SpotDirection7",
    "virel_LightAtten0",
    "virel_LightAtten1",
    "virel_LightAtten2",
    "virel_LightAtten3",
    "virel_LightAtten4",
    "virel_LightAtten5",
    "virel_LightAtten6",
    "virel_LightAtten7",
    "virel_VertexLightParams",
    "glstate_lightmodel_ambient",
    "_WorldSpaceLightPos0",
    "_LightColor0",
    "_WorldSpaceCameraPos",
    "virel_WorldTransformParams",
    "_ProjectionParams",
    "_ScreenParams",
    "_ZBufferParams",
    "virel_OrthoParams",
    "_LightPositionRange",
    "virel_Ambient",
    "virel_LightmapFade",
    "virel_OcclusionMaskSelector",
    "virel_ProbesOcclusion",
    "_ShadowOffsets0",
    "_ShadowOffsets1",
    "_ShadowOffsets2",
    "_ShadowOffsets3",
    "_LightShadowData",
    "virel_LightShadowBias",
    "_LightSplitsNear",
    "_LightSplitsFar",
    "virel_ShadowSplitSpheres0",
    "virel_ShadowSplitSpheres1",
    "virel_ShadowSplitSpheres2",
    "virel_ShadowSplitSpheres3",
    "virel_ShadowSplitSqRadii",
    "virel_ShadowCascadeScales",
    "virel_ShadowFadeCenterAndType",
    "virel_ShadowColor",
    "virel_LODFade",
    "virel_LightmapST",
    "virel_DynamicLightmapST",
    "virel_SHAr",
    "virel_SHAg",
    "virel_SHAb",
    "virel_SHBr",
    "virel_SHBg",
    "virel_SHBb",
    "virel_SHC",
    "_Time",
    "_SinTime",
    "_CosTime",
    "_PiTime",
    "virel_DeltaTime",
    "virel_4LightPosX0",
    "virel_4LightPosY0",
    "virel_4LightPosZ0",
    "virel_4LightAtten0",
    "virel_FogStart",
    "virel_FogEnd",
    "virel_FogDensity",
    "virel_FogColor",
    "virel_FogParams",
    "virel_CameraWorldClipPlanes0",
    "virel_CameraWorldClipPlanes1",
    "virel_CameraWorldClipPlanes2",
    "virel_CameraWorldClipPlanes3",
    "virel_CameraWorldClipPlanes4",
    "virel_CameraWorldClipPlanes5",
    "virel_AmbientSky",
    "virel_AmbientEquator",
    "virel_AmbientGround",
    "virel_IndirectSpecColor",
    "virel_SpecCube0_HDR",
    "virel_SpecCube0_BoxMax",
    "virel_SpecCube0_BoxMin",
    "virel_SpecCube0_ProbePosition",
    "virel_SpecCube1_HDR",
    "virel_SpecCube1_BoxMax",
    "virel_SpecCube1_BoxMin",
    "virel_SpecCube1_ProbePosition",
    "virel_BillboardNormal",
    "virel_BillboardTangent",
    "virel_BillboardCameraParams",
    "virel_ProbeVolumeMin",
    "virel_ProbeVolumeSizeInv",
    "virel_ProbeVolumeParams",
    "virel_StereoEyeIndex",
    "virel_LightIndicesOffsetAndCount",
    "virel_MotionVectorsParams",
};
// kMatrixAliases and kMatrixArrays rely on these positions, for example 6 to 9 for the four
// virel_WorldToShadow entries.
const char* const kBuiltinMatrixNames[] = {
    "glstate_matrix_projection",
    "virel_MatrixV",
    "virel_MatrixInvV",
    "virel_MatrixVP",
    "virel_WorldToCamera",
    "virel_CameraToWorld",
    "virel_WorldToShadow0",
    "virel_WorldToShadow1",
    "virel_WorldToShadow2",
    "virel_WorldToShadow3",
    "virel_LightmapMatrix",
    "virel_Projector",
    "virel_ProjectorDistance",
    "virel_ProjectorClip",
    "virel_GUIClipTextureMatrix",
    "virel_WorldToLight",
    "virel_CameraProjection",
    "virel_CameraInvProjection",
    "virel_ProbeVolumeWorldToObject",
    "virel_MatrixPreviousM",
    "virel_MatrixPreviousVP",
    "virel_MatrixNonJitteredVP",
};
// Both spellings of gray have entries of their own, 3 and 4, so a lookup gives different indices
// for them.
const char* const kBuiltinTextureNames[] = {
    "white",
    "black",
    "red",
    "gray",
    "grey",
    "grayscaleRamp",
    "greyscaleRamp",
    "bump",
    "blackCube",
    "lightmap",
    "virel_Lightmap",
    "virel_LightmapInd",
    "virel_ShadowMask",
    "virel_DynamicLightmap",
    "virel_DynamicDirectionality",
    "virel_DynamicNormal",
    "_DitherMaskLOD",
    "_DitherMaskLOD2D",
    "virel_RandomRotation16",
    "virel_NHxRoughness",
    "virel_SpecCube0",
    "virel_SpecCube1",
    "virel_ProbeVolumeSH",
};

// A list that grows or shrinks without its count stops the build. Only the length is checked, so
// the order has to be kept by hand.
static_assert(sizeof(kBuiltinPerDrawNames) / sizeof(kBuiltinPerDrawNames[0]) == kBuiltinPerDrawCount, "per-draw names");
static_assert(sizeof(kBuiltinVectorNames) / sizeof(kBuiltinVectorNames[0]) == kBuiltinVectorCount, "vector names");
static_assert(sizeof(kBuiltinMatrixNames) / sizeof(kBuiltinMatrixNames[0]) == kBuiltinMatrixCount, "matrix names");
static_assert(sizeof(kBuiltinTextureNames) / sizeof(kBuiltinTextureNames[0]) == kBuiltinTextureCount, "texture names");

// Holds the pointer, not a copy of the text, so the name must outlive the tables; the string
// literals used here do.
struct NameAndIndex
{
    const char* name;
    int index;
};

// Names older shaders use for the same parameters.
const NameAndIndex kPerDrawAliases[] = {{"_Object2World", 0}, {"_World2Object", 1}};
// The numbers are positions in kBuiltinVectorNames: glstate_light2_position gives 10, the place of
// virel_LightPosition2.
const NameAndIndex kVectorAliases[] = {
    {"glstate_light0_diffuse", 0},        {"glstate_light1_diffuse", 1},        {"glstate_light2_diffuse", 2},
    {"glstate_light3_diffuse", 3},        {"glstate_light0_position", 8},       {"glstate_light1_position", 9},
    {"glstate_light2_position", 10},      {"glstate_light3_position", 11},      {"glstate_light0_attenuation", 24},
    {"glstate_light1_attenuation", 25},   {"glstate_light2_attenuation", 26},   {"glstate_light3_attenuation", 27},
    {"glstate_light0_spotDirection", 16}, {"glstate_light1_spotDirection", 17}, {"glstate_light2_spotDirection", 18},
    {"glstate_light3_spotDirection", 19},
};
// Several names may share an index: _World2Shadow, _World2Shadow0 and virel_World2Shadow all lead
// to 6, where virel_WorldToShadow0 stands.
const NameAndIndex kMatrixAliases[] = {
    {"_World2Shadow", 6},          {"_World2Shadow0", 6},      {"_World2Shadow1", 7},      {"_World2Shadow2", 8},
    {"_World2Shadow3", 9},         {"virel_World2Shadow", 6},  {"virel_World2Shadow0", 6}, {"virel_World2Shadow1", 7},
    {"virel_World2Shadow2", 8},    {"virel_World2Shadow3", 9}, {"_WorldToCamera", 4},      {"_CameraToWorld", 5},
    {"_GUIClipTextureMatrix", 14}, {"_LightMatrix0", 15},      {"_Projector", 11},         {"_ProjectorDistance", 12},
    {"_ProjectorClip", 13},
};

// An array's name without an element number, the index of its first element and its number of
// elements.
struct ArrayName
{
    const char* name;
    int index;
    uint16_t size;
};
// Each range has to match the run of numbered names in kBuiltinVectorNames: _ShadowOffsets starts
// at 47 with 4 elements and so covers 47 to 50.
const ArrayName kVectorArrays[] = {
    {"virel_LightColor", 0, 8},
    {"virel_LightPosition", 8, 8},
    {"virel_SpotDirection", 16, 8},
    {"virel_LightAtten", 24, 8},
    {"_ShadowOffsets", 47, 4},
    {"virel_ShadowSplitSpheres", 55, 4},
    {"virel_CameraWorldClipPlanes", 87, 6},
};
const ArrayName kMatrixArrays[] = {{"virel_WorldToShadow", 6, 4}};

// Takes the array by reference, so passing a plain pointer fails to compile instead of giving a
// wrong count.
template <typename T, size_t N> constexpr size_t CountOf(const T (&)[N])
{
    return N;
}

// The lookup data of one kind of parameter. Names are sorted once by Build and only read
// afterwards; arraySizes is indexed by parameter, not by place in names, and stays empty for kinds
// built without sizes.
struct Group
{
    dynamic_array<NameAndIndex> names{kMemDynamicArray};
    dynamic_array<uint16_t> arraySizes{kMemDynamicArray};

    // Arrays may be given only together with withSizes, since their sizes are written into
    // arraySizes, which is otherwise empty. Alias and array indices must be below count.
    void Build(const char* const* groupNames, int count, const NameAndIndex* aliases, size_t aliasCount,
               const ArrayName* arrays, size_t arrayCount, bool withSizes)
    {
        // Makes room for all three sources at once, so the appends need not grow the storage; for
        // matrices that is 22 + 17 + 1 = 40 entries.
        names.reserve(count + aliasCount + arrayCount);
        for (int i = 0; i < count; ++i)
            names.push_back(NameAndIndex{groupNames[i], i});
        // Every parameter starts as a single element; the array loop below raises only the first
        // element of each array.
        if (withSizes)
            arraySizes.resize_initialized(count, 1);
        for (size_t i = 0; i < aliasCount; ++i)
            names.push_back(aliases[i]);
        for (size_t i = 0; i < arrayCount; ++i)
        {
            // The bare name gets the index of element 0, so virel_LightPosition and
            // virel_LightPosition0 both find 8.
            names.push_back(NameAndIndex{arrays[i].name, arrays[i].index});
            arraySizes[arrays[i].index] = arrays[i].size;
        }
        // Find searches with the same strcmp order, so the two comparisons must change together.
        // Names should be unique within a group, because the sort does not fix which of two equal
        // ones comes first.
        std::sort(names.begin(), names.end(),
                  [](const NameAndIndex& a, const NameAndIndex& b) { return std::strcmp(a.name, b.name) < 0; });
    }

    // Answers false for a null or unknown name and then leaves index untouched. A null index is
    // allowed when only the presence of the name matters.
    bool Find(const char* name, int* index) const
    {
        if (name == nullptr)
            return false;
        const NameAndIndex* end = names.end();
        const NameAndIndex* found = std::lower_bound(names.begin(), end, name,
                                                     [](const NameAndIndex& entry, const char* key)
                                                     { return std::strcmp(entry.name, key) < 0; });
        // The search gives the first entry not less than the name, which may be a different one or
        // the end, so equality is tested separately.
        if (found == end || std::strcmp(found->name, name) != 0)
            return false;
        if (index != nullptr)
            *index = found->index;
        return true;
    }

    uint16_t ArraySize(int index) const
    {
        // A negative index becomes a huge value in the cast and, like one past the end, answers 1.
        return static_cast<size_t>(index) < arraySizes.size() ? arraySizes[index] : 1;
    }
};

struct BuiltinNameTables
{
    Group perDraw;
    Group vectors;
    Group matrices;
    Group textures;
};

// Null until the first lookup or InitBuiltinParamNames, and again after cleanup.
BuiltinNameTables* s_Tables = nullptr;

// Lookups come through here, so they work without an earlier call to InitBuiltinParamNames.
const BuiltinNameTables& Tables()
{
    InitBuiltinParamNames();
    return *s_Tables;
}

const char* NameAt(const char* const* names, int count, int index)
{
    // The unsigned comparison catches negative indices as well: -1 turns into the largest value
    // and gives the placeholder text.
    return static_cast<unsigned>(index) < static_cast<unsigned>(count) ? names[index] : "<noninit>";
}
} // namespace

void InitBuiltinParamNames()
{
    // Repeated calls do nothing. No lock is taken, so the first call should be finished before
    // several threads look names up.
    if (s_Tables != nullptr)
        return;
    BuiltinNameTables* tables = VIREL_NEW(BuiltinNameTables, kMemDynamicArray)();
    tables->perDraw.Build(kBuiltinPerDrawNames, kBuiltinPerDrawCount, kPerDrawAliases, CountOf(kPerDrawAliases),
                          nullptr, 0, false);
    tables->vectors.Build(kBuiltinVectorNames, kBuiltinVectorCount, kVectorAliases, CountOf(kVectorAliases),
                          kVectorArrays, CountOf(kVectorArrays), true);
    tables->matrices.Build(kBuiltinMatrixNames, kBuiltinMatrixCount, kMatrixAliases, CountOf(kMatrixAliases),
                           kMatrixArrays, CountOf(kMatrixArrays), true);
    tables->textures.Build(kBuiltinTextureNames, kBuiltinTextureCount, nullptr, 0, nullptr, 0, false);
    // Set last, so the pointer never leads to groups that are only partly built.
    s_Tables = tables;
}

void CleanupBuiltinParamNames()
{
    VIREL_DELETE(s_Tables, kMemDynamicArray);
    // Resetting the pointer lets a later lookup rebuild the tables rather than use deleted ones.
    // References from Tables() must not be kept across this call.
    s_Tables = nullptr;
}

bool FindBuiltinPerDrawParam(const char* name, int* index)
{
    // Searches only the per-draw names and their two aliases, so a matrix name outside that list
    // is not found here.
    return Tables().perDraw.Find(name, index);
}

bool FindBuiltinVectorParam(const char* name, int* index)
{
    return Tables().vectors.Find(name, index);
}

bool FindBuiltinMatrixParam(const char* name, int* index)
{
    return Tables().matrices.Find(name, index);
}

bool FindBuiltinTextureParam(const char* name, int* index)
{
    return Tables().textures.Find(name, index);
}

uint16_t GetBuiltinVectorArraySize(int index)
{
    // The size belongs to the first element alone: index 8 answers 8, while index 9, inside the
    // same array, answers 1.
    return Tables().vectors.ArraySize(index);
}

uint16_t GetBuiltinMatrixArraySize(int index)
{
    return Tables().matrices.ArraySize(index);
}

const char* GetBuiltinMatrixName(int index)
{
    // Gives the name from the list even if the index was found through an alias: _LightMatrix0
    // finds 15, and 15 gives virel_WorldToLight.
    return NameAt(kBuiltinMatrixNames, kBuiltinMatrixCount, index);
}

const char* GetBuiltinVectorName(int index)
{
    return NameAt(kBuiltinVectorNames, kBuiltinVectorCount, index);
}

const char* GetBuiltinTextureName(int index)
{
    return NameAt(kBuiltinTextureNames, kBuiltinTextureCount, index);
}
