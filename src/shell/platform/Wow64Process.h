#pragma once
// Process-wide fact: true when this 32-bit program runs on 64-bit Windows
// (IsWow64Process said so). Set once by the start-up code right after the log
// is opened and never changed afterwards; false until then and wherever the
// query is not available.
extern bool isWow64;
