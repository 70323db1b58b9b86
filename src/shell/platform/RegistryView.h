#pragma once
// The registry view flags (KEY_WOW64_64KEY, KEY_WOW64_32KEY) given only where
// there are views. 32-bit Windows XP and later ignore them, but Windows 2000
// checks them as access rights, which no key grants: every open with one
// would be refused. Windows only.

#include <windows.h>

// The access without its view flags when hasViews is false.
constexpr ACCESS_MASK keyAccessFor(ACCESS_MASK access, bool hasViews)
{
    return hasViews ? access : access & ~static_cast<ACCESS_MASK>(KEY_WOW64_64KEY | KEY_WOW64_32KEY);
}

// With this process's fact: a 64-bit program, or a 32-bit one under WoW64
// (isWow64), has views.
ACCESS_MASK keyAccess(ACCESS_MASK access);
