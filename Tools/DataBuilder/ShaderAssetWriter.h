#pragma once
// Shaders written by the data builder. There is no shader compiler here: a shader is described
// in code (ShaderDescription) with hand-written programs in the form the OpenGL ES device takes,
// one text per variant whose stages sit in "#ifdef VERTEX" / "#ifdef FRAGMENT" blocks, and
// BuildShaderAssetFields turns the description into the stored form of a Shader asset: the parsed
// form, in which each variant's sub-program names its entry of the program blob by its blob
// index, and one LZ4-compressed program blob per shader-compiler platform. A variant's platform
// follows from its GPU program type (OpenGL ES 3 types: platform 9; OpenGL ES 2: platform 5;
// desktop core: 15; Metal: 14); platforms are stored in the order their first variant appears,
// and each platform numbers its entries from 0 in description order. The OpenGL ES device
// reflects the uniforms from the code, so those entries carry no parameter lists.
//
// Every pass also gets its Metal programs, translated from its OpenGL ES ones
// (MetalProgramTranslator.h): for each keyword set a vertex (type 23) and a fragment (type 24)
// variant, from the OpenGL ES 3 text where the set has one, else the OpenGL ES 2 text. Their
// entries carry what the Metal device does not reflect: the vertex channels read, the constant
// buffer with each value's offset, its binding, and the textures with their indices.
//
// The other shaders a shader names (its fallback, the shaders of its used passes and its named
// dependencies) are looked up among the shaders written with it (WrittenShaderNames) and stored
// as its dependencies, so the player finds them without a lookup by name; a name not written is
// logged as a warning and left out.
//
// The player's Shader never writes its program blobs back, so the builder writes shaders as
// objects of its own Shader class (AddWrittenShader), whose write stores the fields given to it,
// blobs included; they are of class 48 and read back as any Shader.
//
// Main thread (keyword and tag names are registered in this process's registries). Failure: a
// variant of a program type no platform takes, a program kind outside vertex to domain, an OpenGL
// ES program the Metal translation cannot take or a blob that does not compress is logged as an error and answers
// false; out is then not to be written.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Shaders/SerializedShader.h"

#include <cstdint>

class DataFileBuilder;
class Shader;
struct ShaderAssetFieldsWithBlobs;

struct ShaderTagDescription
{
    core::string name;
    core::string value;
};

// One compiled variant: the keywords that select it (space-separated names, empty for none), its
// GPU program type (GpuProgram.h) and its code.
struct ShaderVariantDescription
{
    core::string keywords;
    int32_t gpuProgramType = 0;
    core::string code;
};

// The variants of one program kind of a pass (kShaderProgramVertex ... kShaderProgramDomain). On
// the OpenGL ES device one linked program stands for every stage: its text goes in the vertex
// kind, and the fragment kind holds a variant of the same type and keywords with no code (a pass
// needs both kinds; AddLinkedProgramVariant writes the pair).
struct ShaderProgramDescription
{
    int32_t kind = kShaderProgramVertex;
    ShaderRecordArray<ShaderVariantDescription> variants;
};

struct ShaderPassDescription
{
    int32_t type = kSerializedPassNormal;
    // The pass name (upper case by habit), stored with its render state as well.
    core::string name;
    // Render state values; its tags are the state's own.
    SerializedShaderState state;
    ShaderRecordArray<ShaderTagDescription> tags;
    ShaderRecordArray<ShaderProgramDescription> programs;
    // A used pass: "shader name/PASS NAME". A grab pass: the texture property grabbed into.
    core::string useName;
    core::string textureName;
};

struct ShaderSubShaderDescription
{
    ShaderRecordArray<ShaderTagDescription> tags;
    int32_t lod = 0;
    ShaderRecordArray<ShaderPassDescription> passes;
};

struct ShaderDescription
{
    core::string name;
    ShaderRecordArray<SerializedProperty> properties;
    ShaderRecordArray<ShaderSubShaderDescription> subShaders;
    core::string fallbackName;
    ShaderRecordArray<SerializedShaderDependency> dependencies;
    bool disableNoSubshadersMessage = false;
};

// Adds a variant of a linked GL program to the pass: the combined text to the vertex kind and the
// same variant without code to the fragment kind, each kind made when the pass lacks it.
void AddLinkedProgramVariant(ShaderPassDescription& pass, int32_t gpuProgramType, const char* keywords,
                             const char* code);

// The shaders a data folder writes, by shader name, each with the instance id it is written at.
class WrittenShaderNames
{
public:
    void Add(const char* name, int32_t instanceId);
    // 0 for a name not written.
    int32_t Find(const char* name) const;

private:
    core::map<core::string, int32_t, std::less<core::string>, kMemShader> m_Ids;
};

// The shader-compiler platform a GPU program type is written for; 0 for a type none takes.
uint32_t GetShaderPlatformForProgramType(int32_t gpuProgramType);

// Replaces out with the stored form of description (baked: m_ShaderIsBaked set).
bool BuildShaderAssetFields(const ShaderDescription& description, const WrittenShaderNames& written,
                            ShaderAssetFieldsWithBlobs& out);

// A Shader at the local id of file, of the builder's own class: its write stores what
// SetWrittenShaderFields last gave it (until then a shader without sub-shaders or programs).
// Null, logged, when the local id is refused.
Shader* AddWrittenShader(DataFileBuilder& file, int64_t localId);
// The stored form the shader's write stores; its name becomes the shader's name. False for a
// shader AddWrittenShader did not make.
bool SetWrittenShaderFields(Shader& shader, const ShaderAssetFieldsWithBlobs& fields);
