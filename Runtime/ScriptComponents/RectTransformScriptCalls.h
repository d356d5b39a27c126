#pragma once
// The script side of UI::RectTransform: the handler through which a rect transform asks the
// scripts to reapply the properties their layout components drive, by calling the static
// "SendReapplyDrivenProperties" of the managed RectTransform class with the transform's script
// object. The start-up record added here installs the handler and its cleanup removes it, so
// every executable that runs this library's start-up has it.
//
// Threads: main thread only. Failure: without a script manager, or when the loaded assemblies
// lack the method, nothing is called; an exception escaping the script method goes the way of
// every managed call (see ManagedCall.h).

// Adds the start-up record that installs the handler (see LibraryRegistration.h).
void RegisterRectTransformScriptCallRecords();
