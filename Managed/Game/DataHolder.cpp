/*
 * Declares to the runtime a MonoBehaviour subclass with one string field and no methods, tying
 * that field to its offset in the C++ struct.
 */
#include "Managed/Game/DataHolder.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* DataHolder::s_Class = nullptr;

void DataHolder::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "DataHolder", VirelEngine::MonoBehaviour::s_Class, sizeof(DataHolder));
    if (k != nullptr)
        AddField(k, "note", TypeOf(CorlibClass("System", "String")), int32_t(offsetof(DataHolder, note)));
}
} // namespace Bowling
