#pragma once
// ComputerTurn: the coroutine of one roll of the computer opponent, made anew for each roll by
// BallController::StartComputerTurn and stepped by the engine's coroutine scheduler. Step 0
// takes the turn (notice shown, flags cleared) and waits a second; step 1 aims (a second ball at
// the lowest standing pin, a first anywhere from x -1 to 1) and waits 1.2 s; step 2 throws.
// Reset is not supported (System.NotSupportedException); Dispose ends it. Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace Bowling
{
struct BallController;

inline constexpr const char kComputerTurnNotice[] = "The computer is bowling";

struct ComputerTurn
{
    OzmirtObject header;
    BallController* turnOwner;
    OzmirtObject* currentWait;
    bool disposing;
    int32_t turnState;

    static OzmirtClass* s_Class;

    static ComputerTurn* Create(BallController* owner);
    static bool MoveNext(ComputerTurn* self);
    static OzmirtObject* GetCurrent(ComputerTurn* self);
    static void Reset(ComputerTurn* self);
    static void Dispose(ComputerTurn* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
