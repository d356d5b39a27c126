#pragma once
// VirelEngine.Object: the script-side root of every engine object scripts can hold (game
// objects, components, assets). Its one instance field holds the address of the bound native
// Object; the native side writes it when it binds a script object and writes zero when the
// native object is destroyed, after which the script object is "dead".

#include "Kits/ozmirt/ozmirt.h"

namespace VirelEngine
{
struct Object
{
    OzmirtObject header;
    // The native Object bound to this script object; null when none is.
    void* m_NativeObject;

    static OzmirtClass* s_Class;
};
} // namespace VirelEngine
