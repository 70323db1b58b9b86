#pragma once
// The four variant handlers in the order the cleaner asks them: basic, H/I,
// J, K. The first that recognises a file handles it.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "streams/FileView.h"
#include "variants/IMorbaneVariant.h"

std::vector<std::unique_ptr<IMorbaneVariant>> makeVariantHandlers();

// The handlers' names in that order, for reports.
constexpr const char* kVariantHandlerNames[] = {"basic", "H/I", "J", "K"};

constexpr size_t kNoVariantHandler = ~size_t(0);

// The verdict on one file: the index of the first handler whose detect
// recognises it (an empty slot is passed over), or kNoVariantHandler. The
// file is opened once and lent to every handler.
size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, const std::wstring& path);

// The same verdict on a file the caller holds open: every handler reads
// file (path only names it).
size_t firstDetecting(const std::vector<std::unique_ptr<IMorbaneVariant>>& handlers, streams::FileView& file,
                      const std::wstring& path);

// Lends a held file to one handler for a scope: its detects and cleans read
// that file until the loan ends.
class HeldFileLoan {
public:
    HeldFileLoan(IMorbaneVariant& handler, streams::FileView* file) : handler_(handler) { handler_.setHeldFile(file); }
    ~HeldFileLoan() { handler_.setHeldFile(nullptr); }
    HeldFileLoan(const HeldFileLoan&) = delete;
    HeldFileLoan& operator=(const HeldFileLoan&) = delete;

private:
    IMorbaneVariant& handler_;
};
