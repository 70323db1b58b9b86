#pragma once
// The scratch folder of one fuzzer process. Everything a target writes goes
// below it: the input as a file ("in/"), and the scratch files of the
// variant handlers, whose temporary directory ("tmp/") is pointed here
// through TMPDIR before the first input runs.
//
// The process-wide log is open on a file there too ("fuzz.log", started
// afresh now and then), since the handlers log what they recognise and the
// program always runs with its log open.
//
// The folder is $MORBANE_FUZZ_SCRATCH when set (the runner scripts give each
// target its own), otherwise a fresh folder under /tmp that is removed at
// exit.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

class Scratch {
public:
    // Creates the folders and sets TMPDIR; call from LLVMFuzzerInitialize.
    static Scratch& instance();

    const std::filesystem::path& inputDir() const { return input_; }
    const std::filesystem::path& tempDir() const { return temp_; }

    // Writes the input as inputDir()/name and returns its wide path.
    std::wstring writeInput(const uint8_t* data, size_t size, const std::string& name = "sample.exe");

    // Aborts (a finding for the fuzzer) when a scratch file was left in the
    // temporary directory; a handler must delete its scratch files on every
    // path.
    void requireNoScratchFiles() const;

    // Removes everything in inputDir(): the input and any host a handler
    // restored beside it. Keeps the log small.
    void clearInputs();

    ~Scratch();

private:
    Scratch();
    std::filesystem::path root_;
    std::filesystem::path input_;
    std::filesystem::path temp_;
    bool ownsRoot_ = false;
    unsigned long inputs_ = 0;
    void openLog();
};

// Wide form of a path for the file layer (the fuzz builds run on Linux only).
std::wstring widePath(const std::filesystem::path& p);

} // namespace fuzz
