#pragma once
// What the headless player needs to play the game from a swipe script (Kits/UIKit/HeadlessBackend.h)
// and to report it: where the interface's buttons named by the script show, so that the script's
// finger taps their centres, and the game's score tables, read from the game controller's fields
// by name through the managed runtime.
//
// The controller is the script component of class "BallController"; its fields "currentScreen",
// "transitionActive", "panelTransition", "playerCount" and "playerNames" (class-wide) and "gameOver", "ballThrown",
// "pinsHit", "boardShown", "boardPosition", "gameMode", "rollMarks" and "frameTotals" are read by those names. The
// arrays are fixed-size buffers: the number of player slots is the length of "playerNames", and each player's cells and
// totals are their share of "rollMarks" and "frameTotals".
//
// Main thread, between frames. Failure: a button name that names no object, an object without a
// button and a button that is not shown are each logged, and nothing is tapped. Reading the tables answers false (with
// the reason) when the scene has no such controller or its fields are not of the expected kinds.

#include "Kits/UIKit/UIGeometry.h"

#include <string>
#include <vector>

namespace ScriptedPlay
{
// The window the headless screen is seen through: a point is `scale` pixels, and the points'
// origin is at the top-left of a window `height` points high where the pixels' is at the
// bottom-left.
struct WindowPoints
{
    double scale;
    double height;
};
// The button locator of HeadlessBackend::SetButtonLocator (user: the WindowPoints): the centre
// of the button of the name under the interface's overlay canvas, in window points.
bool LocateButtonNamed(const char* name, CGPoint& centre, void* user);

struct PlayerTable
{
    std::string name;
    // The scoreboard's cells in order (two per frame, three for the last); empty: not rolled.
    std::vector<std::string> cells;
    // The running total of each frame; -1: not scored yet.
    std::vector<int> totals;
};

struct GameTables
{
    std::string screen;
    // Screens are changing behind the cover; the menu's panel slides in from 1 to 0.
    bool transitionActive = false;
    float panelTransition = 0.0f;
    bool gameOver = false;
    // A ball is on its way: thrown, its roll not ended yet.
    bool ballThrown = false;
    // The ball of this roll has met the pins.
    bool pinsHit = false;
    // The scoreboard shows, slid in from 1 (out of sight) to 0 (all in).
    bool boardShown = false;
    float boardPosition = 1.0f;
    int gameMode = 0;
    std::vector<PlayerTable> players;
};

// Reads the tables of the players in the game (playerCount of them); false with the reason in
// failure when there is nothing to read. ReadGameState reads the screen, the game-over flag, the
// roll's flags and the scoreboard's place alone (cheap enough for every frame).
bool ReadGameTables(GameTables& tables, std::string& failure);
bool ReadGameState(GameTables& state, std::string& failure);
// True when the game shows its game-over screen for a finished game.
bool IsAtGameOver(const GameTables& tables);
// The tables as printed: for each player "Score table: <name>", then the frame numbers, the
// cells ("balls", "." for a cell not rolled) and the running totals ("total", "." where none),
// one column per frame.
std::string FormatGameTables(const GameTables& tables);
} // namespace ScriptedPlay
