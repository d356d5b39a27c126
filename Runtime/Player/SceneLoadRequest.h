#pragma once
// The road of a script's asynchronous scene load to the scene manager. The scene manager
// installs its load function at start-up (main thread; null removes it); until one is installed
// no scene can be loaded and every request answers null.
//
// Ownership: the operation returned carries the creation reference for the caller. Failure:
// null when nothing was queued; the scene manager has logged why.

#include "Runtime/Core/Containers/StringFwd.h"

class AsyncOperation;

typedef AsyncOperation* (*LoadSceneAsyncFunction)(const core::string& nameOrPath, int buildIndex, bool additive,
                                                  bool mustCompleteNextFrame);
void SetLoadSceneAsyncFunction(LoadSceneAsyncFunction function);

// The scene by name or path (build index -1) or by build index, single or additive.
AsyncOperation* LoadSceneAsyncByNameOrIndex(const core::string& nameOrPath, int buildIndex, bool additive,
                                            bool mustCompleteNextFrame);
