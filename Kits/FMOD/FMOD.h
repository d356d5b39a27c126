#pragma once
// The whole audio kit: globals and system, channel groups, channels, sounds, DSP units and connections.

#include "Kits/FMOD/FMODChannel.h"
#include "Kits/FMOD/FMODChannelGroup.h"
#include "Kits/FMOD/FMODCommon.h"
#include "Kits/FMOD/FMODDSP.h"
#include "Kits/FMOD/FMODSound.h"
#include "Kits/FMOD/FMODSystem.h"
