// The bindings of the managed QualitySettings. The pixel light count is the current quality
// level's, read and written as it is (0, and no change, before the quality settings are loaded).
// The colour space is the project's active one as the player settings hold it, limited to 0 gamma
// and 1 linear also when the settings were read without their consistency check; gamma before
// the player settings are loaded.
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
QualitySettings* LoadedQualitySettings()
{
    QualitySettings* settings = GetQualitySettings();
    return settings != nullptr && settings->GetLevelCount() != 0 ? settings : nullptr;
}

int32_t GetPixelLightCount()
{
    const QualitySettings* settings = LoadedQualitySettings();
    return settings != nullptr ? settings->GetCurrent().pixelLightCount : 0;
}

void SetPixelLightCount(int32_t count)
{
    if (QualitySettings* settings = LoadedQualitySettings())
        settings->SetPixelLightCount(count);
}

int32_t GetActiveColorSpace()
{
    const PlayerSettings* settings = GetPlayerSettings();
    if (settings == nullptr || settings->m_ActiveColorSpace < 0)
        return 0;
    return settings->m_ActiveColorSpace > 1 ? 1 : settings->m_ActiveColorSpace;
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.QualitySettings::get_pixelLightCount", GetPixelLightCount),
    VIREL_BINDING("VirelEngine.QualitySettings::set_pixelLightCount", SetPixelLightCount),
    VIREL_BINDING("VirelEngine.QualitySettings::get_activeColorSpace", GetActiveColorSpace),
};
} // namespace

void RegisterQualitySettingsBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
