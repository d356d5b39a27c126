#pragma once
// A DSP unit and the connections between units. A unit's output is, each mix block, the sum of
// its inputs (each scaled by its connection's mix level) run through the unit's read callback; a
// bypassed unit passes that sum through unchanged and an inactive unit gives silence without
// reading its inputs. A unit with several outputs is processed once per block. Connections
// that would close a loop are refused with FMOD_ERR_DSP_CONNECTION. Calls come from the
// system's thread, and from DSP callbacks on the mixer thread for the unit's own user data.

#include "Kits/FMOD/FMODCommon.h"

namespace FMOD
{
class DSP
{
public:
    // Takes the unit out of its chain as remove does (a channel playing it goes silent), runs
    // the description's release callback and frees it.
    FMOD_RESULT release();
    FMOD_RESULT getSystemObject(System** system);

    // Makes target an input of this unit at mix level 1.
    FMOD_RESULT addInput(DSP* target, DSPConnection** connection);
    FMOD_RESULT disconnectFrom(DSP* target);
    FMOD_RESULT disconnectAll(bool inputs, bool outputs);
    // Takes the unit out of its chain and connects its inputs to its outputs in its place.
    FMOD_RESULT remove();
    FMOD_RESULT getNumInputs(int* numinputs);
    FMOD_RESULT getNumOutputs(int* numoutputs);
    FMOD_RESULT getInput(int index, DSP** input, DSPConnection** inputconnection);
    FMOD_RESULT getOutput(int index, DSP** output, DSPConnection** outputconnection);

    FMOD_RESULT setActive(bool active);
    FMOD_RESULT getActive(bool* active);
    FMOD_RESULT setBypass(bool bypass);
    FMOD_RESULT getBypass(bool* bypass);
    FMOD_RESULT reset();

    // Out-of-range values are refused with FMOD_ERR_INVALID_PARAM; the description's callbacks
    // see every accepted value. Without a get callback the last accepted value is answered.
    FMOD_RESULT setParameter(int index, float value);
    FMOD_RESULT getParameter(int index, float* value, char* valuestr, int valuestrlen);
    FMOD_RESULT getNumParameters(int* numparams);
    FMOD_RESULT getParameterInfo(int index, char* name, char* label, char* description, int descriptionlen, float* min,
                                 float* max);
    FMOD_RESULT getInfo(char* name, unsigned int* version, int* channels, int* configwidth, int* configheight);

    FMOD_RESULT setUserData(void* userdata);
    FMOD_RESULT getUserData(void** userdata);

protected:
    DSP() = default;
    ~DSP() = default;
    DSP(const DSP&) = delete;
    DSP& operator=(const DSP&) = delete;
};

// The link from an input unit into an output unit, with its mix level (1 by default).
class DSPConnection
{
public:
    FMOD_RESULT getInput(DSP** input);
    FMOD_RESULT getOutput(DSP** output);
    FMOD_RESULT setMix(float volume);
    FMOD_RESULT getMix(float* volume);

protected:
    DSPConnection() = default;
    ~DSPConnection() = default;
    DSPConnection(const DSPConnection&) = delete;
    DSPConnection& operator=(const DSPConnection&) = delete;
};
} // namespace FMOD
