/*
 * Adds disposal and finalization to a culling group class that another area declares, passing both
 * on to internal calls. The class pointer must already be set when the declaration runs, so the
 * engine callback area has to stay earlier in the area list.
 */
#include "Managed/VirelEngine/CullingGroup.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
const InternalCall<void(CullingGroup*)> s_Dispose("VirelEngine.CullingGroup::Dispose()");
const InternalCall<void(CullingGroup*)> s_FinalizerFailure("VirelEngine.CullingGroup::FinalizerFailure()");
} // namespace

void CullingGroupMembers::Dispose(CullingGroup* self)
{
    s_Dispose(self);
}

void CullingGroupMembers::Finalize(CullingGroup* self)
{
    FinalizeHandle(&self->header, CullingGroup::s_Class,
                   [self]
                   {
                       if (self->m_Ptr != nullptr)
                           s_FinalizerFailure(self);
                   });
}
} // namespace VirelEngine

void DeclareCullingGroupClasses(OzmirtImage*)
{
    using namespace VirelEngine;
    OzmirtClass* group = CullingGroup::s_Class;
    // Without the class there is nothing to add methods to, so a failed declaration of it ends
    // here quietly.
    if (group == nullptr)
        return;
    ozmirt::AddInstanceMethod<&CullingGroupMembers::Dispose>(group, "Dispose");
    // Protected and virtual, as an override of System.Object's Finalize must be.
    ozmirt::AddInstanceMethod<&CullingGroupMembers::Finalize>(group, "Finalize",
                                                              kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
}
