#pragma once
// The form of a path that the Win32 file calls receive. Paths the program
// shows and logs stay as the user or the walk gave them; only the calls get
// this form, so that names past 260 characters, "/" separators and names
// that plain Win32 paths take for devices ("C:\dir\CON") all mean the
// file the walk saw.

#include <string>

// The path with every '/' turned into '\'.
std::wstring withBackslashes(const std::wstring& path);

// "C:\dir\file" and "C:/dir/file" become "\\?\C:\dir\file",
// "\\server\share\file" becomes "\\?\UNC\server\share\file". Since that
// form turns off the system's own normalisation, it is done here as the
// system does it: '/' becomes '\', repeated separators collapse, "." is
// dropped, ".." takes the previous name away (never the drive or the
// share), and the last name loses its trailing dots and spaces. A trailing
// separator is kept. Relative paths ("dir\file", "\dir", "C:file"), device
// paths ("\\.\...") and paths already in an extended or native form
// ("\\?\...", "\??\...") come back unchanged, as does a UNC path without a
// share name.
std::wstring extendedPath(const std::wstring& path);

// The folder and the last name of path as the system resolves the whole
// path: a folder "dir." in the middle keeps its dot, which it would lose if
// its own path were opened alone. folder is in the extended form, a drive's
// root with its separator ("\\?\C:\"). False, with nothing set, for a path
// that extendedPath leaves in another form (relative, device) or that names
// a folder (a trailing separator).
bool splitExtendedPath(const std::wstring& path, std::wstring& folder, std::wstring& name);
