#include "os/HandlesWin.h"

#include <winternl.h>

void NtKeyHandlePolicy::close(Handle handle)
{
    NtClose(handle);
}
