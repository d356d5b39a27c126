#pragma once
// The shared-record base lives in the core, where the per-frame release list uses it too.
#include "Runtime/Core/Threads/ThreadSharedObject.h"
