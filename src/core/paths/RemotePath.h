#pragma once
// Paths that lead off this machine or to a device: a registry value that
// names one must never be opened by the program, which runs as
// administrator (an NTLM relay or capture, or a connection to a user's
// pipe). Pure text tests; nothing is looked up.

#include <string>

// True when text (a registry value's text, environment already expanded),
// after leading blanks and an opening quote, starts with two separators in
// any mix of '\' and '/' (UNC "\\server\share", WebDAV "\\host@8080\...",
// devices "\\.\pipe\...", "\\?\UNC\...", "\\?\GLOBALROOT\..."), except the
// extended form of a drive path ("\\?\C:\..."), or with a native prefix
// ("\??\", "\Device\", "\GLOBAL??\") that is not "\??\" + a drive path.
bool namesRemoteOrDevicePath(const std::wstring& text);
