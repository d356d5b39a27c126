/*
 * Looks up the class library's Single and Int32, lays out a value type's fields one after another,
 * and boxes raw values into an object array for the runtime's formatter.
 */
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace declare
{
OzmirtType* Single()
{
    return ozmirt::TypeOf(ozmirt::CorlibClass("System", "Single"));
}

OzmirtType* Int32()
{
    return ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"));
}

OzmirtClass* SingleClass()
{
    return ozmirt::CorlibClass("System", "Single");
}

OzmirtString* FormatBoxed(const char* format, std::initializer_list<const void*> values,
                          std::initializer_list<OzmirtClass*> classes)
{
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), uint32_t(values.size()));
    // Without an argument array there is no string, and the caller gets null.
    if (arguments == nullptr)
        return nullptr;
    uint32_t i = 0;
    // Steps in parallel with values; the loop checks only the end of values, so classes must be at
    // least as long.
    const OzmirtClass* const* klass = classes.begin();
    for (const void* value : values)
    {
        *static_cast<OzmirtObject**>(ozmirt_array_addr(arguments, int32_t(sizeof(OzmirtObject*)), i++)) =
            ozmirt_value_box(const_cast<OzmirtClass*>(*klass), value);
        ++klass;
    }
    return ozmirt::FormatString(ozmirt_string_new(format), arguments);
}

void PackedFields(OzmirtClass* klass, OzmirtType* type, int32_t width, std::initializer_list<const char*> names,
                  uint32_t flags)
{
    // Offsets count the object header: with width 4, the names x, y, z land at header + 0, + 4 and
    // + 8.
    int32_t offset = kOzmirtObjectHeaderSize;
    for (const char* name : names)
    {
        ozmirt::AddField(klass, name, type, offset, flags);
        offset += width;
    }
}
} // namespace declare
} // namespace VirelEngine
