/*
 * Clears a node's probe settings and decides from its flags and lightmap indices whether probes
 * light it.
 */
#include "Runtime/RenderNodes/RenderNode.h"

void RenderNode::ClearProbeUsage()
{
    settings.rendererFlags &= ~(kRendererFlagReflectionProbeMask | kRendererFlagLightProbeMask);
    lightProbeProxyVolumeIndex = -1;
    anchorProbeIndex = -1;
}

bool RenderNodeUsesLightProbes(const RenderNode& node, bool lightProbesEnabled, bool overrideAllowed)
{
    const bool wanted = (node.GetLightProbeUsage() != kLightProbeUsageOff && lightProbesEnabled) ||
                        ((node.settings.rendererFlags & kRendererFlagNoProbeInterpolation) != 0 && overrideAllowed);
    // Either index below 0xFFFE, say 3, names a lightmap and rules probes out.
    return wanted && node.settings.lightmapIndex >= 0xFFFE && node.settings.realtimeLightmapIndex >= 0xFFFE;
}
