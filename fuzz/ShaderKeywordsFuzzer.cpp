// Feeds arbitrary bytes, as shader and material assets would bring them, to the keyword-set
// text parser and the tag registry. The first byte picks the reader: even, the rest is a
// material's keyword text; odd, it is split at new lines into tag names. What must hold: a
// parsed set prints as text that parses back to the same set, every printed keyword is a
// registered name, a tag name gives an id whose registered spelling equals it but for letter
// case and that the name gives again (or 0), and the keyword registry never passes its limit. Both
// registries start afresh for every input and are freed after it, so inputs cannot fill them for
// later ones.

#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace
{
bool EqualIgnoringCase(const core::string& a, const char* b, size_t length)
{
    if (a.size() != length)
        return false;
    for (size_t i = 0; i < length; ++i)
    {
        char x = a[i];
        char y = b[i];
        x = x >= 'A' && x <= 'Z' ? static_cast<char>(x + 32) : x;
        y = y >= 'A' && y <= 'Z' ? static_cast<char>(y + 32) : y;
        if (x != y)
            return false;
    }
    return true;
}

void FuzzKeywords(const char* text, size_t length)
{
    const core::string copy(text, length);
    ShaderKeywordSet set;
    ParseShaderKeywordSet(copy.c_str(), set);
    FuzzCheck(GetShaderKeywordCount() <= kMaxShaderKeywords);
    core::string printed;
    ShaderKeywordSetToString(set, printed);
    ShaderKeywordSet again;
    ParseShaderKeywordSet(printed.c_str(), again);
    FuzzCheck(again == set);
    for (int index = 0; index < kMaxShaderKeywords; ++index)
        if (set.IsEnabled(index))
            FuzzCheck(FindShaderKeywordIndex(GetShaderKeywordName(index).c_str()) == index);
}

void FuzzTags(const char* text, size_t length)
{
    size_t begin = 0;
    while (begin <= length)
    {
        size_t end = begin;
        while (end < length && text[end] != '\n')
            ++end;
        const ShaderTagID id = GetShaderTagID(text + begin, end - begin);
        FuzzCheck(id >= 0);
        if (id != kShaderTagNone)
        {
            FuzzCheck(EqualIgnoringCase(GetShaderTagName(id), text + begin, end - begin));
            FuzzCheck(GetShaderTagID(text + begin, end - begin) == id);
        }
        begin = end + 1;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    CleanupShaderTags();
    CleanupShaderKeywords();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Everything an input registers is freed with it, so the fuzzer sees no growth between inputs.
    InitializeShaderKeywords();
    InitializeShaderTags();
    const char* text = reinterpret_cast<const char*>(data + 1);
    if ((data[0] & 1) == 0)
        FuzzKeywords(text, size - 1);
    else
        FuzzTags(text, size - 1);
    CleanupShaderTags();
    CleanupShaderKeywords();
    ClearLogMessageOnceSet();
    return 0;
}
