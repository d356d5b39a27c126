// The binding of the managed QualitySettings' colour space: the project's active colour space as
// the player settings hold it, limited to 0 gamma and 1 linear also when the settings were read
// without their consistency check; gamma before the player settings are loaded. The pixel light count belongs to the
// quality levels, which this player does not hold yet, so it is not bound.
#include "Runtime/Player/PlayerSettings.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
int32_t GetActiveColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettings();
    if (settings == nullptr || settings->m_ActiveColorSpace < 0)
        return 0;
    return settings->m_ActiveColorSpace > 1 ? 1 : settings->m_ActiveColorSpace;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.QualitySettings::get_activeColorSpace", GetActiveColorSpace),
};
} // namespace

void RegisterQualitySettingsBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
