#pragma once
// Stands in front of the progress line the cleaning phase draws on and
// passes every percentage on to it. The cleaner puts one there only when it
// is given one (tests: the percentages shown, in order). Windows only.

#include "console/ConsoleProgressLine.h"

class ProgressFront {
public:
    virtual ~ProgressFront() = default;
    virtual void setPercent(ConsoleProgressLine& line, int percent) { line.setPercent(percent); }
};
