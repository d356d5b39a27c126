/*
 * Finds and runs the nearest inherited Finalize of a class, the step FinalizeHandle takes after
 * the release call.
 */
#include "Managed/VirelEngine/HandleFinalizer.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

#include <cstring>

namespace VirelEngine
{
void RunBaseFinalizer(OzmirtObject* self, OzmirtClass* klass)
{
    // The search starts at the parent: klass's own Finalize is the one running, and finding it
    // here would recurse without end.
    for (OzmirtClass* base = klass != nullptr ? ozmirt_class_get_parent(klass) : nullptr; base != nullptr;
         base = ozmirt_class_get_parent(base))
    {
        void* iterator = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(base, &iterator))
        {
            if (std::strcmp(ozmirt_method_get_name(method), "Finalize") == 0 &&
                ozmirt_method_get_param_count(method) == 0 &&
                (ozmirt_method_get_flags(method) & kOzmirtMethodAttrStatic) == 0)
            {
                ozmirt::CallManaged(method, self, nullptr);
                return;
            }
        }
    }
}
} // namespace VirelEngine
