// Text services of the core library: managed strings to UTF-8.
#include "Kits/ozmirt/OzmirtMetadata.h"

#include "Runtime/Core/Strings/UTF8.h"

#include <cstdlib>

extern "C"
{

    char* ozmirt_string_to_utf8(OzmirtString* string)
    {
        if (string == nullptr)
            return nullptr;
        const uint16_t* source = ozmirt_string_chars(string);
        const uint16_t* end = source + string->length;
        // At most three bytes per unit (a surrogate pair of two units makes four).
        char* utf8 = static_cast<char*>(malloc(size_t(string->length) * 3 + 1));
        if (utf8 == nullptr)
            return nullptr;
        uint8_t* target = reinterpret_cast<uint8_t*>(utf8);
        ConvertUTF16toUTF8(&source, end, &target, target + size_t(string->length) * 3, kLenientConversion);
        *target = 0;
        return utf8;
    }

} // extern "C"
