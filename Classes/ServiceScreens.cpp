/*
 * Makes service screens wait for a request and lets the backend's keys give it.
 */
#include "Classes/ServiceScreens.h"

#include "Kits/GameKit/GameKit.h"
#include "Kits/UIKit/SDLBackend.h"

void ConnectServiceScreensToKeys(SDLBackend& backend)
{
    GKSetScreenFinishing(kGKScreenFinishOnRequest);
    backend.SetScreenKeyHandler(&GKFinishShownScreen);
}
