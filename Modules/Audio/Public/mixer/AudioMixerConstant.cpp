/*
 * Reads a mixer constant in place: one block of bytes holding a header and arrays, each array
 * found through a 64-bit offset counted from the field that stores it. Open reads the counts, then
 * checks array bounds, texts and stored indices in an order where each check relies on earlier
 * ones. The getters then decode records straight from the block without checking most of their
 * arguments, so they may be used only after Open has returned true. Nothing is copied out of the
 * block except small records, so it must outlive the view and the pointers it hands out.
 */
#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace
{
// Copies the bytes out because a field may lie at an address not aligned for T. The value is taken
// in the byte order of the running machine.
template <typename T> T ReadAt(const uint8_t* at)
{
    T value;
    std::memcpy(&value, at, sizeof(T));
    return value;
}

// Text number index of zero-ended texts laid one after the other (ended, as Open checked).
const char* NthText(const uint8_t* texts, uint32_t index)
{
    const char* text = reinterpret_cast<const char*>(texts);
    for (uint32_t i = 0; i < index; ++i)
        text += std::strlen(text) + 1;
    return text;
}
} // namespace

// Does no bounds check: the caller must already know that four bytes at offset lie inside the
// block.
uint32_t AudioMixerConstantView::U32(size_t offset) const
{
    return ReadAt<uint32_t>(m_Block + offset);
}

// The array whose offset is stored at fieldOffset, counted from fieldBase (the field's own
// position); null for offset 0, and ok cleared when it does not fit inside the block.
const uint8_t* AudioMixerConstantView::ArrayAt(size_t fieldOffset, size_t fieldBase, uint64_t elementSize,
                                               uint64_t count, bool& ok) const
{
    const uint64_t offset = ReadAt<uint64_t>(m_Block + fieldOffset);
    if (offset == 0)
    {
        // A missing array is an error only when it should have elements; an empty one may have
        // offset 0, and callers then get null with ok untouched.
        if (count != 0 && elementSize != 0)
            ok = false;
        return nullptr;
    }
    const uint64_t start = uint64_t(fieldBase) + offset;
    // Counts are 32-bit and element sizes small, so the product cannot wrap.
    const uint64_t length = elementSize * count;
    // The order matters. Testing offset first rejects a huge value whose sum with fieldBase would
    // wrap to a small start, and testing start keeps the subtraction from going below zero. In a
    // block of 200 bytes, a field at 64 with offset 100 gives start 164, leaving 36 bytes: nine
    // 4-byte elements fit, ten do not.
    if (offset > m_Size || start > m_Size || length > m_Size - start)
    {
        ok = false;
        return nullptr;
    }
    return m_Block + start;
}

bool AudioMixerConstantView::CheckTexts(const uint8_t* texts, uint32_t count, const char* what) const
{
    const uint8_t* end = m_Block + m_Size;
    for (uint32_t i = 0; i < count; ++i)
    {
        // The search covers just the bytes left. If a text ended on the last byte of the block and
        // another is due, the length is 0, nothing is found and the check fails.
        const void* zero = std::memchr(texts, 0, size_t(end - texts));
        if (zero == nullptr)
        {
            ErrorStringMsg("AudioMixer: the %s of the mixer constant run past its end", what);
            return false;
        }
        texts = static_cast<const uint8_t*>(zero) + 1;
    }
    return true;
}

bool AudioMixerConstantView::Open(const void* block, size_t size)
{
    *this = AudioMixerConstantView();
    // This must precede the header reads below, since U32 does not check its offset.
    if (block == nullptr || size < kHeaderSize)
    {
        ErrorStringMsg("AudioMixer: a mixer constant of %zu bytes is too small", block == nullptr ? size_t(0) : size);
        return false;
    }
    m_Block = static_cast<const uint8_t*>(block);
    m_Size = size;
    m_GroupCount = U32(0x00);
    m_EffectCount = U32(0x18);
    m_SidechainCount = U32(0x30);
    m_SnapshotCount = U32(0x38);
    m_ExposedCount = U32(0x80);

    // ArrayAt only ever clears this flag, so one test after several calls catches a failure in any
    // of them.
    bool ok = true;
    m_Groups = ArrayAt(0x08, 0x08, kGroupRecordSize, m_GroupCount, ok);
    m_GUIDs = ArrayAt(0x10, 0x10, 16, m_GroupCount, ok);
    m_Effects = ArrayAt(0x20, 0x20, kEffectRecordSize, m_EffectCount, ok);
    m_Snapshots = ArrayAt(0x40, 0x40, kSnapshotRecordSize, m_SnapshotCount, ok);
    // The length of the names in bytes is not stored, so this asks for a single byte; CheckTexts
    // walks the rest once the group count is known to be usable.
    m_GroupNames = ArrayAt(0x58, 0x58, 1, m_GroupCount == 0 ? 0 : 1, ok);
    // How many plugin names are needed is known only after the effects have been read, so here
    // just the start is checked, and offset 0 is accepted for now.
    m_PluginNames = ArrayAt(0x78, 0x78, 0, 0, ok);
    m_Exposed = ArrayAt(0x90, 0x90, 4, m_ExposedCount, ok);
    if (!ok)
    {
        ErrorString("AudioMixer: an array of the mixer constant lies outside it");
        return false;
    }
    // Without a master group and a first snapshot there is nothing to evaluate.
    if (m_GroupCount == 0 || m_SnapshotCount == 0)
    {
        ErrorString("AudioMixer: a mixer constant needs a master group and a snapshot");
        return false;
    }
    if (m_GroupNames != nullptr && !CheckTexts(m_GroupNames, m_GroupCount, "group names"))
        return false;

    // Every snapshot's arrays, with the value count of snapshot 0 for all.
    for (uint32_t s = 0; s < m_SnapshotCount; ++s)
    {
        const size_t record = size_t(m_Snapshots - m_Block) + s * kSnapshotRecordSize;
        const uint32_t valueCount = U32(record + 4);
        if (s == 0)
            m_ValueCount = valueCount;
        const uint32_t overrides = U32(record + 20);
        // Called for its effect on ok alone; GetSnapshot works out the pointer again later.
        ArrayAt(record + 8, record + 8, 4, m_ValueCount, ok);
        ArrayAt(record + 24, record + 24, 4, overrides, ok);
        const uint8_t* indices = ArrayAt(record + 32, record + 32, 4, overrides, ok);
        if (!ok)
        {
            ErrorStringMsg("AudioMixer: snapshot %u of the mixer constant lies outside it", s);
            return false;
        }
        // With no overrides indices may be null, but then the loop does not run.
        for (uint32_t o = 0; o < overrides; ++o)
        {
            if (ReadAt<uint32_t>(indices + o * 4) >= m_ValueCount)
            {
                ErrorStringMsg("AudioMixer: snapshot %u overrides value %u of %u", s, ReadAt<uint32_t>(indices + o * 4),
                               m_ValueCount);
                return false;
            }
        }
    }

    for (uint32_t g = 0; g < m_GroupCount; ++g)
    {
        // Group checks come after the snapshots because m_ValueCount is taken from snapshot 0. The
        // parent of group 0, the master, is not checked.
        const AudioMixerGroupRecord group = GetGroup(g);
        if ((g != 0 && group.parent >= m_GroupCount) || group.volumeIndex >= m_ValueCount ||
            group.pitchIndex >= m_ValueCount)
        {
            ErrorStringMsg("AudioMixer: group %u of the mixer constant names a group or value it does not have", g);
            return false;
        }
    }

    uint32_t pluginNames = 0;
    for (uint32_t e = 0; e < m_EffectCount; ++e)
    {
        const size_t record = size_t(m_Effects - m_Block) + e * kEffectRecordSize;
        const int32_t type = ReadAt<int32_t>(m_Block + record);
        const uint32_t group = U32(record + 4);
        const uint32_t target = U32(record + 8);
        const uint32_t mixLevel = U32(record + 12);
        const uint32_t linked = U32(record + 16);
        const uint32_t parameters = U32(record + 24);
        const uint8_t* parameterIndices = ArrayAt(record + 32, record + 32, 4, parameters, ok);
        // kNoIndex is accepted for the send target, mix level and linked effect, meaning there is
        // none; the group must always be a real one.
        const bool badIndex = type == 0 || group >= m_GroupCount || (target != kNoIndex && target >= m_EffectCount) ||
                              (mixLevel != kNoIndex && mixLevel >= m_ValueCount) ||
                              (linked != kNoIndex && linked >= m_EffectCount);
        if (!ok || badIndex)
        {
            ErrorStringMsg(
                "AudioMixer: effect %u of the mixer constant names a group, effect or value it does not have", e);
            return false;
        }
        for (uint32_t k = 0; k < parameters; ++k)
        {
            if (ReadAt<uint32_t>(parameterIndices + k * 4) >= m_ValueCount)
            {
                ErrorStringMsg("AudioMixer: parameter %u of effect %u names a value the mixer does not have", k, e);
                return false;
            }
        }
        // Keeps the highest plugin index used, plus one. Effects of type kTypeFirstPlugin + 2 and
        // kTypeFirstPlugin give 3, so three names must be present even though the middle one is
        // unused.
        if (type >= kTypeFirstPlugin && uint32_t(type - kTypeFirstPlugin) >= pluginNames)
            pluginNames = uint32_t(type - kTypeFirstPlugin) + 1;
    }
    if (pluginNames != 0 && (m_PluginNames == nullptr || !CheckTexts(m_PluginNames, pluginNames, "plugin names")))
    {
        if (m_PluginNames == nullptr)
            ErrorString("AudioMixer: the mixer constant has plugin effects but no plugin names");
        return false;
    }
    // Set only once the names are known to end inside the block, because GetPluginName uses this
    // count as its limit.
    m_PluginNameCount = pluginNames;

    for (uint32_t p = 0; p < m_ExposedCount; ++p)
    {
        if (ReadAt<uint32_t>(m_Exposed + p * 4) >= m_ValueCount)
        {
            ErrorStringMsg("AudioMixer: exposed parameter %u names a value the mixer does not have", p);
            return false;
        }
    }
    return true;
}

// The index must be below the group count. Open calls this during its own checks, so it may depend
// only on the group array.
AudioMixerGroupRecord AudioMixerConstantView::GetGroup(uint32_t index) const
{
    const uint8_t* at = m_Groups + size_t(index) * kGroupRecordSize;
    AudioMixerGroupRecord group;
    group.parent = ReadAt<uint32_t>(at);
    group.volumeIndex = ReadAt<uint32_t>(at + 4);
    group.pitchIndex = ReadAt<uint32_t>(at + 8);
    std::memcpy(group.flags, at + 12, 4);
    return group;
}

const uint8_t* AudioMixerConstantView::GetGroupGUID(uint32_t index) const
{
    return m_GUIDs != nullptr ? m_GUIDs + size_t(index) * 16 : nullptr;
}

const char* AudioMixerConstantView::GetGroupName(uint32_t index) const
{
    return m_GroupNames != nullptr ? NthText(m_GroupNames, index) : "";
}

// The index must be below the effect count. The parameter indices stay in the block and may be
// unaligned, so read them through ReadIndex.
AudioMixerEffectRecord AudioMixerConstantView::GetEffect(uint32_t index) const
{
    const size_t record = size_t(m_Effects - m_Block) + size_t(index) * kEffectRecordSize;
    AudioMixerEffectRecord effect;
    effect.type = ReadAt<int32_t>(m_Block + record);
    effect.group = U32(record + 4);
    effect.sendTarget = U32(record + 8);
    effect.mixLevelIndex = U32(record + 12);
    effect.linkedEffect = U32(record + 16);
    effect.bypass = m_Block[record + 20];
    effect.parameterCount = U32(record + 24);
    const uint64_t offset = ReadAt<uint64_t>(m_Block + record + 32);
    effect.parameterIndices =
        offset == 0 ? nullptr : reinterpret_cast<const uint32_t*>(m_Block + record + 32 + size_t(offset));
    return effect;
}

const char* AudioMixerConstantView::GetPluginName(uint32_t index) const
{
    // Effects pass their type less kTypeFirstPlugin as the index; one beyond the checked names
    // gives null.
    return index < m_PluginNameCount ? NthText(m_PluginNames, index) : nullptr;
}

AudioMixerSnapshotRecord AudioMixerConstantView::GetSnapshot(uint32_t index) const
{
    const size_t record = size_t(m_Snapshots - m_Block) + size_t(index) * kSnapshotRecordSize;
    // Repeats ArrayAt's offset arithmetic without its bounds checks, which Open has already made
    // for these fields.
    const auto arrayAt = [&](size_t field) -> const uint8_t*
    {
        const uint64_t offset = ReadAt<uint64_t>(m_Block + record + field);
        return offset == 0 ? nullptr : m_Block + record + field + size_t(offset);
    };
    AudioMixerSnapshotRecord snapshot;
    snapshot.valueCount = U32(record + 4);
    snapshot.targets = reinterpret_cast<const float*>(arrayAt(8));
    snapshot.defaultTransition = U32(record + 16);
    snapshot.overrideCount = U32(record + 20);
    snapshot.overrideTransitions = reinterpret_cast<const uint32_t*>(arrayAt(24));
    snapshot.overrideIndices = reinterpret_cast<const uint32_t*>(arrayAt(32));
    return snapshot;
}

uint32_t AudioMixerConstantView::GetExposedValueIndex(uint32_t index) const
{
    return ReadAt<uint32_t>(m_Exposed + size_t(index) * 4);
}

// Takes the pointers returned in a snapshot record and reads bytewise, as they may not be aligned
// for a float. The index is not checked.
float AudioMixerConstantView::ReadFloat(const float* at, uint32_t index)
{
    return ReadAt<float>(reinterpret_cast<const uint8_t*>(at) + size_t(index) * 4);
}

uint32_t AudioMixerConstantView::ReadIndex(const uint32_t* at, uint32_t index)
{
    return ReadAt<uint32_t>(reinterpret_cast<const uint8_t*>(at) + size_t(index) * 4);
}

// Compares all 16 bytes in group order, so the first match wins if a GUID occurs twice; -1 means
// no group has it.
int32_t AudioMixerConstantView::FindGroupIndex(const uint8_t guid[16]) const
{
    if (m_GUIDs == nullptr)
        return -1;
    for (uint32_t g = 0; g < m_GroupCount; ++g)
    {
        if (std::memcmp(m_GUIDs + size_t(g) * 16, guid, 16) == 0)
            return int32_t(g);
    }
    return -1;
}
