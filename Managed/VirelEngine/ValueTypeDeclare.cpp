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

void PackedFields(OzmirtClass* klass, OzmirtType* type, int32_t width, std::initializer_list<const char*> names,
                  uint32_t flags)
{
    int32_t offset = kOzmirtObjectHeaderSize;
    for (const char* name : names)
    {
        ozmirt::AddField(klass, name, type, offset, flags);
        offset += width;
    }
}
} // namespace declare
} // namespace VirelEngine
