// Feeds arbitrary bytes as a mixer constant. The first byte picks the start snapshot; the rest is
// the constant's block, copied to an exact-size buffer so that any read past its end is caught.
// A constant the view refuses logs; one it opens must answer every group, effect, snapshot and
// name query from inside the block, and its values are then evaluated through a transition, a
// blend and the exposed overrides. Nothing may crash, leak, hang or read outside the buffer.

#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"
#include "Modules/Audio/Public/mixer/AudioMixerValues.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::vector<uint8_t> block(data + 1, data + size);
    AudioMixerConstantView view;
    if (!view.Open(block.data(), block.size()))
        return 0;

    const uint8_t* begin = block.data();
    const uint8_t* end = begin + block.size();
    const auto inside = [&](const char* text)
    { return text >= reinterpret_cast<const char*>(begin) && text < reinterpret_cast<const char*>(end); };
    for (uint32_t g = 0; g < view.GetGroupCount(); ++g)
    {
        const AudioMixerGroupRecord group = view.GetGroup(g);
        FuzzCheck(group.volumeIndex < view.GetValueCount() && group.pitchIndex < view.GetValueCount());
        FuzzCheck(g == 0 || group.parent < view.GetGroupCount());
        const char* name = view.GetGroupName(g);
        FuzzCheck(name[0] == '\0' || inside(name));
        if (const uint8_t* guid = view.GetGroupGUID(g))
            FuzzCheck(view.FindGroupIndex(guid) <= int32_t(g));
    }
    for (uint32_t e = 0; e < view.GetEffectCount(); ++e)
    {
        const AudioMixerEffectRecord effect = view.GetEffect(e);
        FuzzCheck(effect.group < view.GetGroupCount());
        for (uint32_t k = 0; k < effect.parameterCount; ++k)
            FuzzCheck(AudioMixerConstantView::ReadIndex(effect.parameterIndices, k) < view.GetValueCount());
        if (effect.type >= AudioMixerConstantView::kTypeFirstPlugin)
        {
            const char* name = view.GetPluginName(uint32_t(effect.type - AudioMixerConstantView::kTypeFirstPlugin));
            FuzzCheck(name != nullptr && inside(name));
        }
    }

    AudioMixerLabelAllocator allocator(kMemAudio);
    AudioMixerValues values;
    FuzzCheck(values.Init(view, int32_t(int8_t(data[0])), allocator));
    values.Evaluate(view, 0.0f);
    values.Commit();
    values.m_Progress = 0.0f;
    values.m_Duration = 0.5f;
    values.Evaluate(view, 0.25f);
    values.Commit();
    values.m_Blend = true;
    values.m_Progress = 0.0f;
    for (uint32_t p = 0; p < values.GetExposedCount(); ++p)
        values.m_Exposed[p] = float(p);
    values.Evaluate(view, 0.25f);
    for (uint32_t i = 0; i < values.GetCount(); ++i)
        (void)AudioMixerRuntime::DecibelToGain(values.GetValue(i));
    values.Release(allocator);
    return 0;
}
