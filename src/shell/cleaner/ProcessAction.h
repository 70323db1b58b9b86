#pragma once
// What is done to a malware process, and the word the log uses for it.

enum class ProcessAction : int { Terminate = 0, Suspend = 1 };

constexpr const wchar_t* processActionWord(ProcessAction action)
{
    return action == ProcessAction::Terminate ? L"terminated" : L"suspended";
}
