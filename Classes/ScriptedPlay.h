#pragma once
// What the headless player needs to play the game from a swipe script (Kits/UIKit/HeadlessBackend.h)
// and to report it: presses of interface buttons by their object names, carried out as a tap on
// the button would until the interface has an event system, and the game's score tables, read
// from the game controller's fields by name through the managed runtime.
//
// The controller is the script component of class "BallController"; its fields "currentScreen",
// "playerCount" and "playerNames" (class-wide) and "gameOver", "ballThrown", "gameMode",
// "rollMarks" and "frameTotals" are read by those names. The arrays are fixed-size buffers: the number of player
// slots is the length of "playerNames", and each player's cells and totals are their share of
// "rollMarks" and "frameTotals".
//
// Main thread, between frames. Failure: a button name that names no object, an object without a
// button and a button that is not shown are each logged, and nothing is pressed; an exception of
// the press is logged. Reading the tables answers false (with the reason) when the scene has no
// such controller or its fields are not of the expected kinds.

#include <string>
#include <vector>

namespace ScriptedPlay
{
// The button handler of HeadlessBackend::SetButtonHandler (user is unused).
void PressButtonNamed(const char* name, void* user);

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
    bool gameOver = false;
    // A ball is on its way: thrown, its roll not ended yet.
    bool ballThrown = false;
    int gameMode = 0;
    std::vector<PlayerTable> players;
};

// Reads the tables of the players in the game (playerCount of them); false with the reason in
// failure when there is nothing to read. ReadGameState reads the screen, the game-over flag and
// whether a ball is rolling alone (cheap enough for every frame).
bool ReadGameTables(GameTables& tables, std::string& failure);
bool ReadGameState(GameTables& state, std::string& failure);
// True when the game shows its game-over screen for a finished game.
bool IsAtGameOver(const GameTables& tables);
// The tables as printed: for each player "Score table: <name>", then the frame numbers, the
// cells ("balls", "." for a cell not rolled) and the running totals ("total", "." where none),
// one column per frame.
std::string FormatGameTables(const GameTables& tables);
} // namespace ScriptedPlay
