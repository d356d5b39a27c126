#pragma once
// The UI library calls its own interfaces (rebuild targets, layout contracts, mesh modifiers)
// through the engine's interface calls (Managed/VirelEngine/InterfaceCall.h).

#include "Managed/VirelEngine/InterfaceCall.h"

namespace VirelEngineUI
{
using VirelEngine::CallInterfaceForValue;
using VirelEngine::ImplementsInterface;
using VirelEngine::InterfaceImplementation;
} // namespace VirelEngineUI
