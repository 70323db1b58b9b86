#pragma once
// Turns the backup privileges' route for denied keys off for one test, so
// that a key that denies access goes the take-over's way even on a system
// that grants backup semantics (Windows does to an administrator; Wine does
// not).

#include "platform/NativeRegistryEx_win.h"

class WithoutBackupRoute {
public:
    WithoutBackupRoute() { NativeRegistryEx::setBackupRoute(false); }
    ~WithoutBackupRoute() { NativeRegistryEx::setBackupRoute(true); }
    WithoutBackupRoute(const WithoutBackupRoute&) = delete;
    WithoutBackupRoute& operator=(const WithoutBackupRoute&) = delete;
};
