#pragma once
// DataHolder: carries no behaviour; scenes keep a note on it (`note`, scene data) for the objects
// it sits on.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct DataHolder
{
    VirelEngine::MonoBehaviour base;
    OzmirtString* note;

    static OzmirtClass* s_Class;
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
