#pragma once
// The number of processors the process may run on, as the operating system reports it now.
// Any thread may call it; it never fails: an unknown count is reported as 1.

int GetProcessorCount();
