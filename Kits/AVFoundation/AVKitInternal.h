#pragma once
// What the kit's units share: the scripts (AVScript.cpp) and the error texts of real media.

#include "Kits/AVFoundation/AVFoundation.h"

#include <memory>

// The script of the URL, counting one more load of it; null when the URL is not scripted.
std::shared_ptr<const AVScriptedMedia> AVKitTakeScriptForLoad(const core::string& absoluteURL, int* loadNumber);
bool AVKitVideoOutputsFail();
NSError AVKitNoDecoderError();
