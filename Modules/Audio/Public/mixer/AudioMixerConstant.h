#pragma once
// The mixer constant: the read-only, relocatable description of a mixer (groups, effects,
// snapshots, exposed parameters) that its owner hands to the mixer runtime. Every array is
// reached through a 64-bit offset stored in a field and counted from that field's own position;
// an offset of 0 means no array. The block comes from data, so nothing is used before
// AudioMixerConstantView::Open has checked that every array it names lies inside the block and
// that every group, effect and value index stays within its table.
//
// Layout (offsets in bytes): 0x00 group count G (u32), 0x08 group records (16 bytes: parent,
// volume value index, pitch value index, four flag bytes of which byte 14 bypasses the group's
// effects), 0x10 group GUIDs (16 bytes), 0x18 effect count E, 0x20 effect records (40 bytes:
// type, group, send target, mix-level value index, linked effect, bypass byte at 20, parameter
// count at 24, offset to parameter value indexes at 32), 0x30 sidechain buffer count, 0x38
// snapshot count S, 0x40 snapshot records (40 bytes: value count at 4, offset to the target
// values at 8, default transition at 16, override count at 20, offsets to override transitions at
// 24 and override value indexes at 32), 0x58 group names, 0x78 plugin effect names (zero-ended
// texts one after the other), 0x80 exposed parameter count P, 0x90 exposed parameter value
// indexes. Snapshot 0's value count is the mixer's value count N. An index of 0xFFFFFFFF means
// none where a record allows none.
//
// Threads: a view reads a block nobody writes; any thread. Failure: Open logs what it refused
// and answers false; a refused view is not used.

#include <cstddef>
#include <cstdint>

struct AudioMixerGroupRecord
{
    uint32_t parent;
    uint32_t volumeIndex;
    uint32_t pitchIndex;
    uint8_t flags[4];

    bool BypassesEffects() const { return flags[2] != 0; }
};

struct AudioMixerEffectRecord
{
    int32_t type;
    uint32_t group;
    uint32_t sendTarget;
    uint32_t mixLevelIndex;
    uint32_t linkedEffect;
    uint8_t bypass;
    uint32_t parameterCount;
    const uint32_t* parameterIndices;
};

struct AudioMixerSnapshotRecord
{
    uint32_t valueCount;
    const float* targets;
    uint32_t defaultTransition;
    uint32_t overrideCount;
    const uint32_t* overrideTransitions;
    const uint32_t* overrideIndices;
};

class AudioMixerConstantView
{
public:
    static constexpr uint32_t kNoIndex = 0xFFFFFFFFu;
    static constexpr size_t kHeaderSize = 0x98;
    static constexpr size_t kGroupRecordSize = 16;
    static constexpr size_t kEffectRecordSize = 40;
    static constexpr size_t kSnapshotRecordSize = 40;
    // The effect types that are no kit effect of their own.
    static constexpr int32_t kTypeDuckVolume = -5;
    static constexpr int32_t kTypeReceive = -4;
    static constexpr int32_t kTypeSend = -3;
    static constexpr int32_t kTypeEmbeddedFader = -2;
    static constexpr int32_t kTypeFirstPlugin = 1000;

    // Checks the block of that size; false (logged) when anything lies outside it or an index is
    // out of its table. Records are copied out aligned, so the block needs no alignment.
    bool Open(const void* block, size_t size);

    uint32_t GetGroupCount() const { return m_GroupCount; }
    uint32_t GetEffectCount() const { return m_EffectCount; }
    uint32_t GetSnapshotCount() const { return m_SnapshotCount; }
    uint32_t GetValueCount() const { return m_ValueCount; }
    uint32_t GetExposedCount() const { return m_ExposedCount; }
    uint32_t GetSidechainBufferCount() const { return m_SidechainCount; }

    AudioMixerGroupRecord GetGroup(uint32_t index) const;
    // The group's 16-byte GUID, or null when the constant has none.
    const uint8_t* GetGroupGUID(uint32_t index) const;
    // The group's name, or the empty text when the constant has no names.
    const char* GetGroupName(uint32_t index) const;
    AudioMixerEffectRecord GetEffect(uint32_t index) const;
    // The name of plugin effect type (1000 + index), or null when there is none.
    const char* GetPluginName(uint32_t index) const;
    AudioMixerSnapshotRecord GetSnapshot(uint32_t index) const;
    uint32_t GetExposedValueIndex(uint32_t index) const;
    // Snapshot values and override indexes read one by one, since the block may be unaligned.
    static float ReadFloat(const float* at, uint32_t index);
    static uint32_t ReadIndex(const uint32_t* at, uint32_t index);
    // The group with that GUID, or -1.
    int32_t FindGroupIndex(const uint8_t guid[16]) const;

private:
    const uint8_t* ArrayAt(size_t fieldOffset, size_t fieldBase, uint64_t elementSize, uint64_t count, bool& ok) const;
    bool CheckTexts(const uint8_t* texts, uint32_t count, const char* what) const;
    uint32_t U32(size_t offset) const;

    const uint8_t* m_Block = nullptr;
    size_t m_Size = 0;
    uint32_t m_GroupCount = 0;
    uint32_t m_EffectCount = 0;
    uint32_t m_SnapshotCount = 0;
    uint32_t m_ValueCount = 0;
    uint32_t m_ExposedCount = 0;
    uint32_t m_SidechainCount = 0;
    uint32_t m_PluginNameCount = 0;
    const uint8_t* m_Groups = nullptr;
    const uint8_t* m_GUIDs = nullptr;
    const uint8_t* m_Effects = nullptr;
    const uint8_t* m_Snapshots = nullptr;
    const uint8_t* m_GroupNames = nullptr;
    const uint8_t* m_PluginNames = nullptr;
    const uint8_t* m_Exposed = nullptr;
};
