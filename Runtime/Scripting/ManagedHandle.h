#pragma once
// The bridge's side of ManagedHandle (the record itself is the object model's, so that engine
// objects carry it): including this header gives the member functions, which
// ManagedHandle.cpp defines over the bridge's GC handles.

#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Scripting/ManagedRuntime.h"
