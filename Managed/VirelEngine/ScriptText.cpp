/*
 * Converts between the engine's UTF-8 and managed strings: the New overloads make a managed
 * string, Numbered builds on New, and Utf8 copies one back.
 */
#include "Managed/VirelEngine/ScriptText.h"

#include <string>

namespace VirelEngine
{
namespace ScriptText
{
OzmirtString* New(const char* text)
{
    return ozmirt_string_new(text != nullptr ? text : "");
}

OzmirtString* New(const std::string& text)
{
    return ozmirt_string_new_len(text.data(), static_cast<uint32_t>(text.size()));
}

OzmirtString* Numbered(const char* prefix, int32_t number)
{
    return New(std::string(prefix != nullptr ? prefix : "") + std::to_string(number));
}

std::string Utf8(OzmirtString* text)
{
    if (text == nullptr)
        return std::string();
    char* utf8 = ozmirt_string_to_utf8(text);
    // Copied before the free, because the runtime's buffer ends there.
    std::string result = utf8 != nullptr ? utf8 : "";
    ozmirt_free(utf8);
    return result;
}
} // namespace ScriptText
} // namespace VirelEngine
