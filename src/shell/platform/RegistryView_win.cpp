/*
 * Views exist in any 64-bit build, or in a 32-bit build under WoW64.
 */
#include "platform/RegistryView.h"

#include "platform/Wow64Process.h"

ACCESS_MASK keyAccess(ACCESS_MASK access)
{
    return keyAccessFor(access, sizeof(void*) == 8 || isWow64);
}
