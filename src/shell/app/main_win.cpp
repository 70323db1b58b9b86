/*
 * Process entry point: hands the arguments to runProgram with the default environment.
 */
#include "app/Entry.h"

int wmain(int argc, wchar_t** argv)
{
    return runProgram(argc, argv, defaultEntryEnvironment());
}
