/*
 * Defines the tables through which node preparation and culling reach the libraries above this
 * layer, so nothing here names those libraries' functions directly. Each definition lists the
 * slots of its struct in the header, so a slot added there needs an entry here.
 */
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"

VIREL_DEFINE_HOOK_TABLE(RenderNodeLightmapHooks, kHookTableRequired, VIREL_HOOK_SLOT(acquireLightmapSharedData),
                        VIREL_HOOK_SLOT(interpolateLightProbes))
VIREL_DEFINE_HOOK_TABLE(RenderNodeLightListHooks, kHookTableRequired, VIREL_HOOK_SLOT(schedulePerObjectLightCulling))
VIREL_DEFINE_HOOK_TABLE(RenderNodeReflectionProbeHooks, kHookTableRequired, VIREL_HOOK_SLOT(copyReflectionProbes),
                        VIREL_HOOK_SLOT(findProbeAnchor))
VIREL_DEFINE_HOOK_TABLE(RenderNodeProxyVolumeHooks, kHookTableRequired, VIREL_HOOK_SLOT(copyLightProbeProxyVolumes),
                        VIREL_HOOK_SLOT(findLightProbeProxyVolume))
VIREL_DEFINE_HOOK_TABLE(RenderNodeLODFadeHooks, kHookTableRequired, VIREL_HOOK_SLOT(calculateLODFade))
VIREL_DEFINE_HOOK_TABLE(RenderNodeSortingGroupHooks, kHookTableRequired, VIREL_HOOK_SLOT(copySortingGroups))
