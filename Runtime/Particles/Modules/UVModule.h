/*
 * Keeps the settings of both frame sources, grid and sprite list, side by side; mode tells which
 * applies, and Transfer carries both whatever the mode. Validate ties some fields together, so
 * they are best changed before it runs.
 */
#pragma once
// UVModule: texture-sheet animation: each particle's frame in a grid of tiles or a list of
// sprites over its age. A reset keeps the sprite list's first entry only.

#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Particles/Modules/ParticleSystemModule.h"

// Wraps a single reference so that each list element is stored as a structure with a named field.
struct SpriteData
{
    PPtr<Object> sprite;

    static const char* GetTypeString() { return "SpriteData"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(sprite, "sprite"); }
};

class UVModule : public ParticleSystemModule
{
public:
    enum
    {
        kModeGrid = 0,
        kModeSprites = 1,
    };
    enum
    {
        kWholeSheet = 0,
        kSingleRow = 1,
    };

    UVModule();
    void Reset();
    void Validate();

    static const char* GetTypeString() { return "UVModule"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        TransferEnabled(transfer);
        transfer.Transfer(mode, "mode");
        transfer.Transfer(frameOverTime, "frameOverTime");
        transfer.Transfer(startFrame, "startFrame");
        transfer.Transfer(tilesX, "tilesX");
        transfer.Transfer(tilesY, "tilesY");
        transfer.Transfer(animationType, "animationType");
        transfer.Transfer(rowIndex, "rowIndex");
        transfer.Transfer(cycles, "cycles");
        transfer.Transfer(uvChannelMask, "uvChannelMask");
        transfer.Transfer(flipU, "flipU");
        transfer.Transfer(flipV, "flipV");
        transfer.Transfer(randomRow, "randomRow");
        // The lone bool before this can leave the stream unaligned, so it is padded before the
        // list.
        transfer.Align();
        transfer.Transfer(sprites, "sprites");
        transfer.Align();
    }

    int32_t mode;
    // Validate holds the scalars of both curves to 0..0.9999, short of a full 1.
    MinMaxCurve frameOverTime;
    MinMaxCurve startFrame;
    int32_t tilesX;
    int32_t tilesY;
    int32_t animationType;
    // Limited to 0..tilesY - 1 after tilesY itself is raised to at least 1: with 4 rows, 7 becomes
    // 3.
    int32_t rowIndex;
    // A float that Validate makes whole: 2.7 becomes 2, 0.4 becomes 1.
    float cycles;
    int32_t uvChannelMask;
    float flipU;
    float flipV;
    bool randomRow;
    core::vector<SpriteData, kMemParticles> sprites;
};
