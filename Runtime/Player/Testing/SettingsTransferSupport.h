#pragma once
// The settings tests' transfer helpers are the shared object transfer test support.
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
