/*
 * Sends SDL key events through an SDL back end on the offscreen driver and checks which of them
 * finish a scripted GameKit sign-in screen. PushKey queues an event, AcceptWaitingInput takes it
 * in, and the effects arrive through the main queue, so the queue is drained before the results
 * are read.
 */
#include "Classes/ServiceScreens.h"

#include "Kits/Foundation/MainQueue.h"
#include "Kits/GameKit/GameKit.h"
#include "Kits/UIKit/SDLBackend.h"
#include "Kits/UIKit/UIApplication.h"
#include "Kits/UIKit/UIViewController.h"

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace
{
struct QuietDelegate : UIApplicationDelegate
{
};

void PushKey(SDL_Keycode key, bool repeated)
{
    // Zeroed so that the event fields not set here hold no leftover stack data.
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    event.key.repeat = repeated ? 1 : 0;
    SDL_PushEvent(&event);
}

// In a window the sign-in screen waits for a key; only Return, Enter and Escape pressed (not
// a held key's repeats) finish it.
TEST(ServiceScreens, AKeyInTheWindowFinishesTheShownSignInScreen)
{
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    DrainMainQueue();
    GKResetKit();
    const char definitions[] = "mode\tsign-in-screen\nlocal\tP1\tAnna\t0\n";
    ASSERT_EQ(0, GKLoadDefinitions(definitions, std::strlen(definitions), "GameKit.definitions", ""));
    SDLBackend backend(64, 64, "test");
    core::string failure;
    ASSERT_TRUE(backend.Start(failure)) << failure.c_str();
    ConnectServiceScreensToKeys(backend);
    {
        QuietDelegate delegate;
        UIApplication application(delegate, backend);
        UIViewController root;
        ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
        int results = 0;
        GKLocalPlayer::LocalPlayer()->SetAuthenticateHandler(
            [&](UIViewController* screen, const GKError* error)
            {
                // A call with a screen asks for it to be presented; a call with neither screen nor
                // error is a finished sign-in. An error would leave the count unchanged and so
                // fail the test.
                if (screen != nullptr)
                    root.PresentViewController(screen, true);
                else if (error == nullptr)
                    ++results;
            });
        DrainMainQueue();
        ASSERT_NE(nullptr, root.GetPresentedViewController());

        PushKey(SDLK_a, false);
        // Return is one of the accepted keys, so only the repeat flag keeps this press from
        // finishing the screen.
        PushKey(SDLK_RETURN, true);
        application.AcceptWaitingInput();
        DrainMainQueue();
        EXPECT_EQ(1u, GKGetShownScreenCount()) << "other keys and repeats leave the screen up";
        EXPECT_EQ(0, results);

        PushKey(SDLK_ESCAPE, false);
        application.AcceptWaitingInput();
        DrainMainQueue();
        EXPECT_EQ(0u, GKGetShownScreenCount());
        EXPECT_EQ(nullptr, root.GetPresentedViewController());
        EXPECT_EQ(1, results);
        EXPECT_TRUE(GKLocalPlayer::LocalPlayer()->IsAuthenticated());

        PushKey(SDLK_RETURN, false);
        application.AcceptWaitingInput();
        EXPECT_EQ(1, results) << "with nothing shown the key does nothing";
    }
    // The handler is taken off while the back end still runs, and after the application has gone.
    backend.SetScreenKeyHandler(nullptr);
    backend.Stop();
    GKResetKit();
    DrainMainQueue();
    unsetenv("SDL_VIDEODRIVER");
}
} // namespace
