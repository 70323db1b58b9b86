#pragma once
// A held file that stands in front of another and passes every call on to
// it. A program acting on its own held files puts one in front of each
// (through around()), so that a test can change only what it injects: a
// refused rename, a fixed number, a failing write, a folder swapped before
// the action.

#include "engine/HeldFile.h"

namespace engine {

class ForwardingHeldFile : public HeldFile {
public:
    // Stands in front of real until the next call; returns this file. Told
    // once for every file acted on.
    virtual HeldFile& around(HeldFile& real)
    {
        real_ = &real;
        return *this;
    }

    const std::wstring& path() const override { return real_->path(); }
    const std::wstring& name() const override { return real_->name(); }
    std::wstring pathNamed(const std::wstring& newName) const override { return real_->pathNamed(newName); }
    bool mayAct() override { return real_->mayAct(); }
    streams::FileView* contents() override { return real_->contents(); }
    RestoreTarget& restoreTarget() override { return real_->restoreTarget(); }
    void cleaned(const IMorbaneVariant& variant, bool handled, bool hostRestored, bool cleaned) override
    {
        real_->cleaned(variant, handled, hostRestored, cleaned);
    }
    uint32_t rename(const std::wstring& newName) override { return real_->rename(newName); }
    bool isNameTaken(uint32_t error) const override { return real_->isNameTaken(error); }
    bool isAccessDenied(uint32_t error) const override { return real_->isAccessDenied(error); }
    bool resetSecurity() override { return real_->resetSecurity(); }
    bool nameExists() const override { return real_->nameExists(); }
    uint32_t drawNumber() override { return real_->drawNumber(); }

protected:
    HeldFile& real() const { return *real_; }

private:
    HeldFile* real_ = nullptr;
};

} // namespace engine
