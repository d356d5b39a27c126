/*
 * Hands RegisterLibraryOnce the Foundation, UIKit and own register functions in that order, with
 * one static flag shared by repeated calls.
 */
#include "Kits/GameKit/GameKitLibrary.h"

#include "Kits/Foundation/FoundationLibrary.h"
#include "Kits/UIKit/UIKitLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterGameKitLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterFoundationLibrary, &RegisterUIKitLibrary, &RegisterGameKitStateRecords});
}
