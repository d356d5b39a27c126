#include "Managed/VirelEngine.UI/Masking/ClipperIndex.h"

namespace VirelEngineUI
{
void ClipperIndex::Cull() {}
} // namespace VirelEngineUI
