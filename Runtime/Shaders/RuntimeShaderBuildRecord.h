#pragma once
// Inside the runtime-shader build: the record of the owners whose runtime form is being built,
// so that a build started from inside another (a fallback, a used pass) never builds a shader
// that is already under way. A record lives on the stack of BuildRuntimeShader; main thread.

#include "Runtime/Shaders/RuntimeShader.h"

class Shader;

class RuntimeShaderBuildRecord
{
public:
    // A null owner is not recorded.
    explicit RuntimeShaderBuildRecord(const Shader* owner);
    ~RuntimeShaderBuildRecord();
    RuntimeShaderBuildRecord(const RuntimeShaderBuildRecord&) = delete;
    RuntimeShaderBuildRecord& operator=(const RuntimeShaderBuildRecord&) = delete;

    static bool IsUnderWay(const Shader* shader);

private:
    const Shader* m_Owner;
};

// The hook's shader of the name, whether or not its build is under way: for questions that only
// ask whether the shader exists.
Shader* FindNamedShaderIgnoringBuilds(const char* name, ShaderDependencyList& dependencies, bool baked);
