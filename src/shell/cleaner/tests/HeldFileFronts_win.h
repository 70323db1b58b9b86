#pragma once
// Stand-ins the cleaner's tests put in front of the files it acts on, each
// changing one thing and passing the rest on to the real held file.

#include "engine/ForwardingHeldFile.h"
#include "variants/RestoreTarget.h"

#include <functional>
#include <string>
#include <utility>

namespace cleanertest {

// Runs `before` once for every file acted on, between the verdict and the
// first action (tests that change the folder there).
class BeforeAction : public engine::ForwardingHeldFile {
public:
    explicit BeforeAction(std::function<void(const std::wstring& path)> before) : before_(std::move(before)) { }
    engine::HeldFile& around(engine::HeldFile& real) override
    {
        due_ = true;
        return ForwardingHeldFile::around(real);
    }
    bool mayAct() override
    {
        if (due_) {
            due_ = false;
            before_(path());
        }
        return ForwardingHeldFile::mayAct();
    }

private:
    std::function<void(const std::wstring&)> before_;
    bool due_ = false;
};

// Asks `allowed` before every write of a restored host, numbered from 1;
// a write refused fails.
class HostWrites : public engine::ForwardingHeldFile {
public:
    explicit HostWrites(std::function<bool(int write)> allowed) : target_(std::move(allowed)) { }
    RestoreTarget& restoreTarget() override
    {
        target_.real = &real().restoreTarget();
        target_.writes = 0;
        return target_;
    }

private:
    struct Target : RestoreTarget {
        explicit Target(std::function<bool(int)> allowed) : allowed(std::move(allowed)) { }
        fileio::FileHandle folder() override { return real->folder(); }
        bool write(fileio::FileHandle file, const uint8_t* data, uint32_t size) override
        {
            return allowed(++writes) && real->write(file, data, size);
        }
        std::function<bool(int)> allowed;
        RestoreTarget* real = nullptr;
        int writes = 0;
    };
    Target target_;
};

} // namespace cleanertest
