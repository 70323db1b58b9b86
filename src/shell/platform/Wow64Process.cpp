/*
 * Defines the process-wide WoW64 flag, which is false until start-up sets it.
 */
#include "platform/Wow64Process.h"

bool isWow64 = false;
