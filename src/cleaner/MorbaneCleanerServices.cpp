// Installed services with eight-letter names whose program is the threat's.

#include "cleaner/MorbaneCleaner.h"

// Still to be built: while detectionPhase is true set status to 0 for a
// malicious service; afterwards queue its name in maliciousServices, append
// the directory of its program to additionalPaths and try to stop it.
void MorbaneCleaner::checkServices() {}

// Still to be built: stop and delete the service; true when it is gone.
bool MorbaneCleaner::stopAndDeleteService(const std::wstring&)
{
    return false;
}
