#pragma once
// A cleaner for one threat, as the run sequence drives it.

#include <string>

class ConsoleProgressLine;

class IUsermodeCleaner {
public:
    virtual ~IUsermodeCleaner() = default;
    // 0 threat found, 2 not found, 4 detection failed.
    virtual int detect() = 0;
    // 3 cleaned (a restart is advisable), 4 cleaning failed.
    virtual int clean(ConsoleProgressLine& progress) = 0;
    virtual std::wstring threatName() = 0;
    // Free text about the cleaner; nothing in the program asks for it.
    virtual std::wstring additionalInformation() { return std::wstring(); }
};
