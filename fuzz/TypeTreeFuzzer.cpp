// Feeds arbitrary bytes to the type-tree reader. The first byte picks the file
// format version, the second the byte order; the rest is the metadata. A tree
// that reads must walk, compare, write and read back to the same layout, and
// skipping a value over the rest of the input must stay inside it; any break of
// that is a finding.

#include "Runtime/Serialize/TypeTree.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
bool SilenceConsole(int, const char*, va_list)
{
    return false;
}

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void Walk(const TypeTree& tree)
{
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
    {
        const TypeTreeIterator it(&tree, i);
        Check(it.Type() != nullptr && it.Name() != nullptr);
        Check(std::strlen(it.Type()) < (1u << 31) && std::strlen(it.Name()) < (1u << 31));
        const TypeTreeIterator father = it.Father();
        Check(i == 0 ? father.IsNull() : father.GetNodeIndex() < i);
        for (TypeTreeIterator child = it.Children(); !child.IsNull(); child = child.Next())
            Check(child.Father() == it);
        it.Last();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    RegisterLinkedLibraries();
    InitializeCoreRuntime(*argc, const_cast<const char**>(*argv));
    SetConsoleHook(&SilenceConsole);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const int version = data[0] % 20;
    const bool swapBytes = (data[1] & 1) != 0;
    const uint8_t* begin = data + 2;
    const uint8_t* end = data + size;

    TypeTree tree;
    const uint8_t* cursor = begin;
    if (!tree.ReadFromMetadata(cursor, end, version, swapBytes))
    {
        Check(cursor == begin);
        return 0;
    }
    Check(cursor > begin && cursor <= end);

    Walk(tree);
    Check(TypeTree::IsEqual(tree.Root(), tree.Root()));

    dynamic_array<uint8_t> written;
    if (tree.WriteToMetadata(written, version, swapBytes))
    {
        TypeTree again;
        const uint8_t* rereadCursor = written.data();
        Check(again.ReadFromMetadata(rereadCursor, written.data() + written.size(), version, swapBytes));
        Check(rereadCursor == written.data() + written.size());
        Check(TypeTree::IsEqual(tree.Root(), again.Root()));
    }

    const uint64_t rest = static_cast<uint64_t>(end - cursor);
    uint64_t position = 0;
    if (TypeTree::SkipStoredValue(tree.Root(), cursor, rest, position, swapBytes))
        Check(position <= rest + 3);
    else
        Check(position == 0);
    return 0;
}
