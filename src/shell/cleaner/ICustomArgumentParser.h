#pragma once
// A cleaner's own handling of the command-line arguments that are not options.

#include <string>
#include <vector>

class ICustomArgumentParser {
public:
    virtual ~ICustomArgumentParser() = default;
    // False when the command line is not accepted (the usage is then shown).
    virtual bool parseArguments(const std::vector<std::wstring>& arguments) = 0;
    // The cleaner's own line of the usage text.
    virtual void printUsage() = 0;
};
