#pragma once
// Helpers of the kit's class-library tests: the runtime started once per process, texts of
// managed strings, methods by name and managed calls made as a native caller makes them.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

#include <string>

namespace ozmirt_test
{
inline void StartRuntime()
{
    if (!ozmirt_is_running())
        ozmirt_init("Kit Test Domain");
}

// The image of a test suite: made on first use, again after another suite restarted the runtime.
// Returns null when it exists already (its classes are declared).
inline OzmirtImage* NewImageOnce(const char* name)
{
    StartRuntime();
    return ozmirt_image_loaded(name) != nullptr ? nullptr : ozmirt_image_create(name);
}

inline std::string ToText(OzmirtString* string)
{
    std::string text;
    if (string == nullptr)
        return "(null)";
    for (int32_t i = 0; i < ozmirt_string_length(string); ++i)
    {
        const uint16_t unit = ozmirt_string_chars(string)[i];
        text += unit < 0x80 ? char(unit) : '?';
    }
    return text;
}

inline std::string ToText(OzmirtObject* object)
{
    return ToText(reinterpret_cast<OzmirtString*>(object));
}

inline OzmirtMethod* MethodNamed(OzmirtClass* klass, const char* name)
{
    void* iter = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(klass, &iter))
        if (std::string(ozmirt_method_get_name(method)) == name)
            return method;
    return nullptr;
}

inline std::string ClassNameOf(OzmirtObject* object)
{
    return object != nullptr ? ozmirt_class_get_name(ozmirt_object_get_class(object)) : "(none)";
}

inline OzmirtClass* Corlib(const char* nameSpace, const char* name)
{
    return ozmirt::CorlibClass(nameSpace, name);
}
} // namespace ozmirt_test
