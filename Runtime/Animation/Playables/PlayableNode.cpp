/*
 * Tests a handle passed by managed code in three steps and raises the exception that fits the
 * first step it fails.
 */
#include "Runtime/Animation/Playables/PlayableNode.h"

bool CheckPlayableArgument(const PlayableHandle& handle, bool allowNull)
{
    // Version comes before the node, so a default handle fails even when allowNull is set; the
    // null node that allowNull lets through must carry a nonzero version.
    if (handle.m_Version == 0)
    {
        ManagedRuntime::RaiseException(kManagedExceptionArgument, "%s",
                                       "The playable passed as an argument is invalid. To create a valid playable, "
                                       "please use the appropriate Create method");
        return false;
    }
    if (handle.m_Node == nullptr)
    {
        if (allowNull)
            return true;
        ManagedRuntime::RaiseArgumentNullException("The playable passed as an argument is null. Call IsValid() on "
                                                   "playables to verify that they are valid before you use them.");
        return false;
    }
    if (handle.m_Node->m_Version != handle.m_Version)
    {
        ManagedRuntime::RaiseException(kManagedExceptionInvalidOperation, "%s",
                                       "The playable passed as an argument is invalid. It may have been deleted.");
        return false;
    }
    return true;
}
