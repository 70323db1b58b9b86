#include "cleaner/MorbaneCleaner.h"

#include "cleaner/LookedAtFile.h"
#include "log/ConsoleColor.h"
#include "console/ConsoleMessages.h"
#include "paths/AbsolutePath.h"
#include "os/FileTests.h"
#include "os/ExtendedPath.h"
#include "variants/VariantHandlers.h"
#include "platform/SystemPaths.h"

MorbaneCleaner::MorbaneCleaner() : MorbaneCleaner(makeVariantHandlers())
{
}

MorbaneCleaner::MorbaneCleaner(std::vector<std::unique_ptr<IMorbaneVariant>> handlers) : variants(std::move(handlers))
{
}

// The handlers go first (they are declared after the lists).
MorbaneCleaner::~MorbaneCleaner() = default;

std::wstring MorbaneCleaner::threatName()
{
    return kThreatName;
}

bool MorbaneCleaner::parseArguments(const std::vector<std::wstring>& arguments)
{
    try {
        for (const std::wstring& argument : arguments) {
            // "/" separators mean the same as backslashes; an unknown one-letter
            // option such as "/x" is left as it is.
            const bool option = argument.size() == 2 && (argument[0] == L'-' || argument[0] == L'/');
            const std::wstring path = makeAbsolutePath(option ? argument : withBackslashes(argument));
            if (isExistingDirectory(path) || isExistingFile(path)) {
                logLine(kLogInfo, L"User-specified path will be scanned: '" + path);
                additionalPaths.push_back(path);
                namedPathCount = additionalPaths.size();
                continue;
            }
            // An unknown one-letter option that the path step left alone.
            if (path.size() == 2 && (path[0] == L'-' || path[0] == L'/'))
                continue;
            const std::wstring missing = L"Specified path doesn't exist: '" + path + L"'";
            consoleAndLogLine(ConsoleHandler::kLightRed, kLogError, missing);
            consoleAndLogLine(ConsoleHandler::kLightRed, kLogError, L"  It will be skipped in further scanning.");
        }
    } catch (...) {
        return false;
    }
    return true;
}

void MorbaneCleaner::printUsage()
{
    const std::wstring text = L"  filename(s) or directory name(s) to scan & disinfect";
    // The colour stays yellow; the run sequence writes on after it.
    theConsole << ConsoleColor(ConsoleHandler::kYellow) << text << L"\r\n";
    logLine(L"", text);
}
