/*
 * Holds the settings of the custom data streams and carries them to and from storage. Every stream
 * keeps its component count, colour and curves side by side whatever its mode, so changing mode
 * discards none of them. Transfer moves the values as they are; clamping the component counts is
 * left to Validate.
 */
#pragma once
// CustomDataModule: two per-particle data streams for the renderer's custom vertex streams,
// each off, a vector of up to four curves over the particle's age, or a colour.

#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

class CustomDataModule : public ParticleSystemModule
{
public:
    static constexpr int kStreams = 2;
    static constexpr int kComponents = 4;
    // These values are stored as plain integers through mode, so renumbering them would change
    // what saved data means.
    enum
    {
        kModeOff = 0,
        kModeVector = 1,
        kModeColor = 2,
    };

    CustomDataModule();
    void Reset();
    // Vector component counts within 1..4.
    void Validate();

    static const char* GetTypeString() { return "CustomDataModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Stored keys, looked up by stream and component: vector[1][2] travels as "vector1_2". The
        // tables must grow together with kStreams and kComponents.
        static const char* const kModeNames[kStreams] = {"mode0", "mode1"};
        static const char* const kCountNames[kStreams] = {"vectorComponentCount0", "vectorComponentCount1"};
        static const char* const kColorNames[kStreams] = {"color0", "color1"};
        static const char* const kVectorNames[kStreams][kComponents] = {
            {"vector0_0", "vector0_1", "vector0_2", "vector0_3"}, {"vector1_0", "vector1_1", "vector1_2", "vector1_3"}};
        TransferEnabled(transfer);
        for (int i = 0; i < kStreams; ++i)
        {
            transfer.Transfer(mode[i], kModeNames[i]);
            transfer.Transfer(vectorComponentCount[i], kCountNames[i]);
            transfer.Transfer(color[i], kColorNames[i]);
            for (int j = 0; j < kComponents; ++j)
                transfer.Transfer(vector[i][j], kVectorNames[i][j]);
        }
    }

    int32_t mode[kStreams];
    int32_t vectorComponentCount[kStreams];
    MinMaxCurve vector[kStreams][kComponents];
    MinMaxGradient color[kStreams];
};
