#pragma once
// Only one copy of the program runs at a time, per executable file name.

#include <string>

// Creates the mutex named programName + "-1BAA765A-E44E-469e-B638-A16AFF961FF0"
// and holds it until the process ends; true when another process already
// holds it (or it exists and may not be opened).
bool isAnotherInstanceRunning(const std::wstring& programName);
