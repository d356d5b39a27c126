/*
 * Turns shader property names into integer ids and back, with a text-ordered map for name to id
 * and a flat table for id to name. A lookup searches the map under the shared lock and registers
 * the name under the exclusive lock only when it is missing. Before start-up there is no map, so
 * requests are stored and then replayed in the order they came once the registry exists. Builtin
 * parameters enter the map but not the table, because their ids are computed from the builtin
 * tables.
 */
#include "Runtime/GfxDevice/FastPropertyName.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Threads/ReadWriteSpinLock.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/ResolvedParamValue.h"

#include <cstring>

namespace
{
const char kNoName[] = "<noninit>";

// Orders keys by their characters. The default order would compare pointers, and a name passed
// from another address would not match its stored copy.
struct TextLess
{
    bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};
typedef core::map<const char*, int32_t, TextLess, kMemShader> NameMap;

// The map owns the key copies; the table points at the same copies, entry i naming id i.
NameMap* s_Names = nullptr;
dynamic_array<const char*>* s_Table = nullptr;
// Equals the table's size whenever the lock is free, which is what lets a dense id serve as a
// table position.
int32_t s_NextId = 0;
ReadWriteSpinLock s_Lock;

struct QueuedName
{
    FastPropertyName* target;
    const char* name;
};
// Static initialisers queue their names here, so the queue is plain zero-initialised data: the
// first 500 requests sit in place (the engine's own static names stay below that), later ones in
// a labelled block that doubles, so that no request is lost.
const int kPreStartInlineCapacity = 500;
QueuedName s_PreStartInline[kPreStartInlineCapacity];
QueuedName* s_PreStartOverflow = nullptr;
int s_PreStartOverflowCapacity = 0;
int s_PreStartCount = 0;

void QueueBeforeStartUp(FastPropertyName* target, const char* name)
{
    if (s_PreStartCount < kPreStartInlineCapacity)
    {
        s_PreStartInline[s_PreStartCount++] = QueuedName{target, name};
        return;
    }
    // The 501st request has index 500 and so overflow index 0, which meets capacity 0 and
    // allocates 500 entries; at overflow index 500 the block grows to 1000.
    const int overflowIndex = s_PreStartCount - kPreStartInlineCapacity;
    if (overflowIndex == s_PreStartOverflowCapacity)
    {
        const int capacity = s_PreStartOverflowCapacity == 0 ? kPreStartInlineCapacity : s_PreStartOverflowCapacity * 2;
        s_PreStartOverflow = static_cast<QueuedName*>(
            VIREL_REALLOC(kMemShader, s_PreStartOverflow, sizeof(QueuedName) * static_cast<size_t>(capacity)));
        s_PreStartOverflowCapacity = capacity;
    }
    s_PreStartOverflow[overflowIndex] = QueuedName{target, name};
    ++s_PreStartCount;
}

QueuedName& QueuedAt(int index)
{
    return index < kPreStartInlineCapacity ? s_PreStartInline[index]
                                           : s_PreStartOverflow[index - kPreStartInlineCapacity];
}

bool FindBuiltinId(const char* name, int32_t& id)
{
    // Matrix index 5 becomes 0x80000005, which is negative as an int32_t, so the sign of an id
    // does not tell whether it is set; only the exact value -1 does.
    int index = 0;
    if (FindBuiltinVectorParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeVector | static_cast<uint32_t>(index));
    else if (FindBuiltinMatrixParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeMatrix | static_cast<uint32_t>(index));
    else if (FindBuiltinTextureParam(name, &index))
        id = static_cast<int32_t>(kBuiltinCodeTexture | static_cast<uint32_t>(index));
    else
        return false;
    return true;
}

char* CopyName(const char* name)
{
    const size_t length = std::strlen(name);
    char* copy = static_cast<char*>(VIREL_MALLOC(kMemShader, length + 1));
    std::memcpy(copy, name, length + 1);
    return copy;
}
} // namespace

void FastPropertyName::SetFromName(const char* name)
{
    if (name == nullptr || std::strcmp(name, kNoName) == 0)
    {
        index = -1;
        return;
    }
    if (s_Names == nullptr)
    {
        QueueBeforeStartUp(this, name);
        return;
    }
    {
        // This lock has to end with its block: the write lock below waits for readers to leave,
        // this thread included.
        ReadWriteSpinLock::AutoReadLock lock(s_Lock);
        NameMap::const_iterator found = s_Names->find(name);
        if (found != s_Names->end())
        {
            index = found->second;
            return;
        }
    }
    // The builtin search and the copy are done before the write lock is taken, so other threads
    // spin for less time. The price is a copy to free when another thread registered the name in
    // between.
    int32_t builtin = -1;
    const bool isBuiltin = FindBuiltinId(name, builtin);
    char* copy = CopyName(name);
    ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
    NameMap::const_iterator found = s_Names->find(copy);
    if (found != s_Names->end())
    {
        index = found->second;
        VIREL_FREE(kMemShader, copy);
        return;
    }
    if (isBuiltin)
        index = builtin;
    else
    {
        // Id and table position advance together. A builtin skips both, or later dense ids would
        // point at the wrong entry.
        index = s_NextId++;
        s_Table->push_back(copy);
    }
    s_Names->emplace(copy, index);
}

const char* FastPropertyName::GetName(int32_t id)
{
    // Tested first, since the top bits of -1 are 11 and it would otherwise be read as a builtin
    // texture.
    if (id == -1)
        return kNoName;
    const uint32_t code = static_cast<uint32_t>(id) & kBuiltinCodeMask;
    const int builtin = static_cast<int>(static_cast<uint32_t>(id) & kBuiltinCodeIndexMask);
    if (code == kBuiltinCodeVector)
        return GetBuiltinVectorName(builtin);
    if (code == kBuiltinCodeMatrix)
        return GetBuiltinMatrixName(builtin);
    if (code == kBuiltinCodeTexture)
        return GetBuiltinTextureName(builtin);
    if (s_Table == nullptr)
        return kNoName;
    // The lock guards the table's storage, which may move when a registration grows it; the
    // returned text is a separate allocation and stays where it is.
    ReadWriteSpinLock::AutoReadLock lock(s_Lock);
    return static_cast<size_t>(id) < s_Table->size() ? (*s_Table)[static_cast<size_t>(id)] : kNoName;
}

int32_t FastPropertyName::HashName(const char* name)
{
    const uint32_t crc = name != nullptr ? ComputeCRC32(name, std::strlen(name)) : ComputeCRC32("", 0);
    // A CRC of 0xCBF43926 gives 0x0BF43926, so a hash is never negative.
    return static_cast<int32_t>(crc & 0x0FFFFFFFu);
}

void FastPropertyName::FindByNameHash(FastPropertyName& target, int32_t hash)
{
    target.index = -1;
    if (s_Names == nullptr)
        return;
    ReadWriteSpinLock::AutoReadLock lock(s_Lock);
    // Hashes the registered names one by one, so the cost grows with the registry. A builtin is
    // found only after its name has been resolved through SetFromName.
    for (NameMap::const_iterator it = s_Names->begin(); it != s_Names->end(); ++it)
        if (HashName(it->first) == hash)
            target.index = it->second;
}

void InitializeFastPropertyNames()
{
    if (s_Names != nullptr)
        return;
    // Has to come before the queue is replayed, as SetFromName asks the builtin tables about each
    // name that is new to the map.
    InitBuiltinParamNames();
    {
        // Held only while the containers are installed, because SetFromName below takes the same
        // lock itself.
        ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
        s_Names = VIREL_NEW(NameMap, kMemShader)();
        s_Table = VIREL_NEW(dynamic_array<const char*>, kMemShader)(kMemShader);
        s_NextId = 0;
    }
    FastPropertyName empty;
    empty.SetFromName("");
    // With s_Names set, SetFromName resolves instead of queueing, so the queue cannot grow while
    // it is replayed.
    const int queued = s_PreStartCount;
    s_PreStartCount = 0;
    for (int i = 0; i < queued; ++i)
        QueuedAt(i).target->SetFromName(QueuedAt(i).name);
    VIREL_FREE(kMemShader, s_PreStartOverflow);
    s_PreStartOverflow = nullptr;
    s_PreStartOverflowCapacity = 0;
}

void CleanupFastPropertyNames()
{
    if (s_Names != nullptr)
    {
        ReadWriteSpinLock::AutoWriteLock lock(s_Lock);
        // The map does not free the text its keys point to, so the copies go first, while they can
        // still be reached. The table holds the same pointers and must not free them again.
        for (NameMap::iterator it = s_Names->begin(); it != s_Names->end(); ++it)
            VIREL_FREE(kMemShader, const_cast<char*>(it->first));
        VIREL_DELETE(s_Names, kMemShader);
        VIREL_DELETE(s_Table, kMemShader);
        s_Names = nullptr;
        s_Table = nullptr;
        // Numbering restarts here, so an id obtained earlier does not carry over to a later
        // start-up.
        s_NextId = 0;
    }
    CleanupBuiltinParamNames();
}

bool AreFastPropertyNamesInitialized()
{
    return s_Names != nullptr;
}
