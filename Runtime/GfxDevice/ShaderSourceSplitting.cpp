/*
 * Pulls the blocks of one keyword out of a shader text by plain byte search, without tokenizing
 * it. ExtractIfdefBlocks finds an opening directive, FindBlockEnd counts nesting to reach the
 * matching "#endif", and AppendRange copies the body to the result and the text between blocks to
 * the remainder. Both outputs keep the source's order.
 */
#include "Runtime/GfxDevice/ShaderSourceSplitting.h"

#include <cstring>

namespace
{
bool IsSpace(char c)
{
    return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ';
}

const char kEndif[] = "#endif";
const size_t kEndifLength = sizeof(kEndif) - 1;

size_t Find(const core::string& text, const char* token, size_t length, size_t from)
{
    const char* data = text.c_str();
    const size_t size = text.size();
    if (length > size)
        return core::string::npos;
    for (size_t i = from; i + length <= size; ++i)
        if (std::memcmp(data + i, token, length) == 0)
            return i;
    return core::string::npos;
}

// The position of the "#endif" that closes a block whose body starts at from, or npos.
size_t FindBlockEnd(const core::string& source, size_t from)
{
    // The "#if" search also catches "#ifdef" and "#ifndef". In " a #if X b #endif c #endif" the
    // depth goes 1, 2, 1, 0, so the second "#endif" is returned.
    int depth = 1;
    size_t at = from;
    for (;;)
    {
        const size_t endif = Find(source, kEndif, kEndifLength, at);
        if (endif == core::string::npos)
            return endif;
        const size_t nestedIf = Find(source, "#if", 3, at);
        if (nestedIf != core::string::npos && nestedIf < endif)
        {
            ++depth;
            at = nestedIf + 1;
            continue;
        }
        if (--depth == 0)
            return endif;
        at = endif + 1;
    }
}

void AppendRange(core::string& to, const core::string& from, size_t begin, size_t end)
{
    // The range can be reversed: a directive directly after an "#endif" starts one character
    // before outsideFrom, and end - begin would wrap.
    if (end > begin)
        to.append(from.c_str() + begin, end - begin);
}
} // namespace

core::string ExtractIfdefBlocks(const char* keyword, const core::string& source, core::string* remainder)
{
    core::string result(source.get_memory_label());
    if (remainder != nullptr)
        remainder->clear();

    core::string directive("#ifdef ");
    directive.append(keyword);
    const size_t directiveLength = directive.size();

    size_t search = 0;
    // Where the text outside the blocks resumes after the previous block.
    size_t outsideFrom = 0;
    bool foundAny = false;
    for (;;)
    {
        const size_t at = Find(source, directive.c_str(), directiveLength, search);
        if (at == core::string::npos)
            break;
        const size_t bodyStart = at + directiveLength;
        // Without this test "VERTEX" would also open at "#ifdef VERTEX_ON". The whitespace counts
        // as body, so joined bodies stay separated.
        if (bodyStart >= source.size() || !IsSpace(source[bodyStart]))
        {
            search = at + 1;
            continue;
        }
        const size_t end = FindBlockEnd(source, bodyStart);
        // outsideFrom is not moved, so the unclosed block ends up in the remainder.
        if (end == core::string::npos)
            break;
        AppendRange(result, source, bodyStart, end);
        if (remainder != nullptr)
            AppendRange(*remainder, source, outsideFrom, at);
        foundAny = true;
        outsideFrom = end + kEndifLength + 1;
        search = end + kEndifLength;
    }

    if (remainder != nullptr)
    {
        if (!foundAny)
            *remainder = source;
        else if (outsideFrom < source.size())
            AppendRange(*remainder, source, outsideFrom, source.size());
    }
    return result;
}
