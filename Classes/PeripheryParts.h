#pragma once
// Fills the shell's periphery record (Classes/ShellSeams.h) with the launch screen and activity
// indicator, the on-screen keyboard and the device sensors and game controllers, and the
// engine's keyboard record with the shell's keyboard. Main, before the application launches.

void InstallPeripheryParts();
