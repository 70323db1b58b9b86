/*
 * Manages the process's one scratch folder. The static in instance() is built on first call: it
 * chooses the root, empties and recreates in/ and tmp/, points TMPDIR at tmp/ and opens the log.
 * Its destructor closes the log and deletes the root only when it created that root. For each
 * input, writeInput stores the bytes, requireNoScratchFiles checks that tmp/ is empty, and
 * clearInputs empties in/.
 */
#include "FuzzScratch.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include "log/Log.h"

namespace fuzz {

namespace fs = std::filesystem;

std::wstring widePath(const fs::path& p)
{
    return p.wstring();
}

Scratch& Scratch::instance()
{
    static Scratch scratch;
    return scratch;
}

Scratch::Scratch()
{
    const char* env = std::getenv("MORBANE_FUZZ_SCRATCH");
    if (env && *env) {
        root_ = env;
    } else {
        char pattern[] = "/tmp/morbane-fuzz-XXXXXX";
        // mkdtemp rewrites the XXXXXX in place, so pattern then holds the created folder's name.
        if (!mkdtemp(pattern)) {
            std::perror("mkdtemp");
            std::abort();
        }
        root_ = pattern;
        ownsRoot_ = true;
    }
    input_ = root_ / "in";
    temp_ = root_ / "tmp";
    std::error_code ec;
    // A process stopped in mid-input (a timeout) leaves its files behind.
    fs::remove_all(input_, ec);
    fs::remove_all(temp_, ec);
    fs::create_directories(input_, ec);
    fs::create_directories(temp_, ec);
    // Errors from the calls above are collected in ec and ignored; only this check decides.
    if (!fs::is_directory(input_) || !fs::is_directory(temp_)) {
        std::fprintf(stderr, "fuzz: cannot create the scratch folders under %s\n", root_.c_str());
        std::abort();
    }
    // The handlers' scratch files go to the file layer's temporary directory.
    setenv("TMPDIR", temp_.c_str(), 1);
    openLog();
}

void Scratch::openLog()
{
    if (!theLog.open(widePath(root_ / "fuzz.log"))) {
        std::fprintf(stderr, "fuzz: cannot open the log under %s\n", root_.c_str());
        std::abort();
    }
}

Scratch::~Scratch()
{
    theLog.close();
    if (ownsRoot_) {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
}

std::wstring Scratch::writeInput(const uint8_t* data, size_t size, const std::string& name)
{
    const fs::path p = input_ / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) {
        std::fprintf(stderr, "fuzz: cannot write %s\n", p.c_str());
        std::abort();
    }
    return widePath(p);
}

void Scratch::requireNoScratchFiles() const
{
    std::error_code ec;
    // If tmp/ cannot be listed, ec is set and the loop runs zero times, so this does not abort.
    for (const auto& entry : fs::directory_iterator(temp_, ec)) {
        std::fprintf(stderr, "fuzz: scratch file left behind: %s\n", entry.path().c_str());
        std::abort();
    }
}

void Scratch::clearInputs()
{
    // The log is reopened on every 4096th call (4096, 8192, …).
    if (++inputs_ % 4096 == 0)
        openLog();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(input_, ec)) {
        std::error_code rm;
        fs::remove_all(entry.path(), rm);
    }
}

} // namespace fuzz
