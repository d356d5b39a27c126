/*
 * Answers lookups by string from two static tables: descriptor classes with a factory for each,
 * and optional calls with whether the kit has them. ClassNamed searches the first without a lock,
 * as it is constant. The probe functions share the second under one mutex, because tests may
 * override its answers while other threads ask.
 */
#include "Kits/Metal/MTLRuntime.h"

#include "Kits/Metal/MTLComputePipelineState.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLLibrary.h"
#include "Kits/Metal/MTLRenderPipelineState.h"

#include <cstring>
#include <mutex>

namespace
{
template <typename T> MTLObject* MakeObject()
{
    return new T();
}

// Names are compared exactly. A class added here needs a default constructor and MTLObject as a
// base, since MakeObject returns it as one.
const MTLClass kClasses[] = {
    {"MTLTextureDescriptor", &MakeObject<MTLTextureDescriptor>},
    {"MTLSamplerDescriptor", &MakeObject<MTLSamplerDescriptor>},
    {"MTLCompileOptions", &MakeObject<MTLCompileOptions>},
    {"MTLDepthStencilDescriptor", &MakeObject<MTLDepthStencilDescriptor>},
    {"MTLStencilDescriptor", &MakeObject<MTLStencilDescriptor>},
    {"MTLRenderPipelineDescriptor", &MakeObject<MTLRenderPipelineDescriptor>},
    {"MTLVertexDescriptor", &MakeObject<MTLVertexDescriptor>},
    {"MTLComputePipelineDescriptor", &MakeObject<MTLComputePipelineDescriptor>},
};

struct Probe
{
    const char* owner;
    const char* member;
    bool implemented;
    int answer; // -1 the kit's
};

// The optional calls the device layer probes for, and whether the kit has them.
Probe s_Probes[] = {
    {"MTLRenderCommandEncoder", "setVertexBufferOffset:atIndex:", true, -1},
    {"MTLTexture", "newTextureViewWithPixelFormat:textureType:levels:slices:", true, -1},
    {"MTLTextureDescriptor", "usage", true, -1},
};
std::mutex s_ProbeLock;

// Call with s_ProbeLock held: the pointer returned leads into the shared table.
Probe* FindProbe(const char* owner, const char* member)
{
    for (Probe& probe : s_Probes)
        if (std::strcmp(probe.owner, owner) == 0 && std::strcmp(probe.member, member) == 0)
            return &probe;
    return nullptr;
}

bool Answer(const char* owner, const char* member)
{
    if (owner == nullptr || member == nullptr)
        return false;
    std::lock_guard<std::mutex> lock(s_ProbeLock);
    const Probe* probe = FindProbe(owner, member);
    if (probe == nullptr)
        return false;
    // An override wins over the kit's own answer: with implemented true and answer 0 the result is
    // false, and with answer -1 it is true.
    return probe->answer >= 0 ? probe->answer != 0 : probe->implemented;
}
} // namespace

const MTLClass* MTLBundle::ClassNamed(const char* name) const
{
    for (const MTLClass& metalClass : kClasses)
        if (name != nullptr && std::strcmp(metalClass.GetName(), name) == 0)
            return &metalClass;
    return nullptr;
}

const MTLBundle* MTLGetFrameworkBundle()
{
    static const MTLBundle s_Bundle;
    return &s_Bundle;
}

bool MTLProtocolHasRequiredInstanceMethod(const char* protocol, const char* selector)
{
    return Answer(protocol, selector);
}

bool MTLClassHasProperty(const char* className, const char* property)
{
    return Answer(className, property);
}

void MTLSetProbeAnswer(const char* owner, const char* member, int answer)
{
    std::lock_guard<std::mutex> lock(s_ProbeLock);
    // A pair not in the table is ignored. Other values are folded to the three states: 5 becomes 1
    // and -7 becomes -1.
    if (Probe* probe = FindProbe(owner, member))
        probe->answer = answer < 0 ? -1 : (answer != 0 ? 1 : 0);
}

void MTLResetProbeAnswers()
{
    std::lock_guard<std::mutex> lock(s_ProbeLock);
    for (Probe& probe : s_Probes)
        probe.answer = -1;
}
