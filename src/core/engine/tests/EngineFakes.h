#pragma once
// Fakes of the engine's interfaces: a held file in a Windows-style folder
// whose every answer the test sets, a handler with a fixed clean, a sink
// and a process table that keep what they are told, a registry key.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/FolderWalk.h"
#include "engine/HeldFile.h"
#include "engine/MessageSink.h"
#include "engine/ProcessTable.h"
#include "engine/RegistryKey.h"
#include "engine/StartupScan.h"
#include "paths/PathText.h"
#include "streams/FileView.h"
#include "variants/IMorbaneVariant.h"
#include "variants/RestoreTarget.h"

namespace enginetest {

// Every record as the log shows it: the level word and the text; a line
// also shown to the user starts with "shown ".
class FakeSink : public engine::MessageSink {
public:
    void log(const wchar_t* level, const std::wstring& text) override { lines.push_back(level + text); }
    void show(Tone, const wchar_t* level, const std::wstring& text) override
    {
        lines.push_back(L"shown " + (level + text));
    }
    std::vector<std::wstring> lines;
};

class FakeProcesses : public engine::ProcessTable {
public:
    bool terminate(const std::wstring& path) override
    {
        ended.push_back(path);
        return endable;
    }
    bool endable = true;
    std::vector<std::wstring> ended;
};

// Programs are the threat's when listed in malicious; findings and marked
// folders are kept.
class FakeScan : public engine::StartupScan {
public:
    bool isMaliciousProgram(const std::wstring& path) override
    {
        judged.push_back(path);
        return malicious.count(path) != 0;
    }
    void found(report::EventRecord finding) override { findings.push_back(std::move(finding)); }
    void markForScanning(const std::wstring& folder) override { marked.push_back(folder); }

    std::set<std::wstring> malicious;
    std::vector<std::wstring> judged;
    std::vector<report::EventRecord> findings;
    std::vector<std::wstring> marked;
};

class FakeTarget : public RestoreTarget {
public:
    fileio::FileHandle folder() override { return nullptr; }
};

class FakeHeldFile : public engine::HeldFile {
public:
    explicit FakeHeldFile(std::wstring path) : path_(std::move(path)), name_(lastComponentOf(path_)) { }

    const std::wstring& path() const override { return path_; }
    const std::wstring& name() const override { return name_; }
    std::wstring pathNamed(const std::wstring& newName) const override { return directoryOf(path_) + newName; }
    bool mayAct() override
    {
        ++looks;
        return unchanged;
    }
    streams::FileView* contents() override { return readable ? &view_ : nullptr; }
    RestoreTarget& restoreTarget() override { return target_; }
    void cleaned(const IMorbaneVariant&, bool handled, bool hostRestored, bool cleaned) override
    {
        toldCleaned = {handled, hostRestored, cleaned};
    }
    uint32_t rename(const std::wstring& newName) override
    {
        renames.push_back(newName);
        uint32_t error = 0;
        if (!renameErrors.empty()) {
            error = renameErrors.front();
            renameErrors.pop_front();
        }
        if (error == 0)
            nameGone = true;
        return error;
    }
    bool isNameTaken(uint32_t error) const override { return error == kTaken; }
    bool isAccessDenied(uint32_t error) const override { return error == kDenied; }
    bool resetSecurity() override
    {
        ++resets;
        return resettable;
    }
    bool nameExists() const override { return !nameGone; }
    uint32_t drawNumber() override { return number++; }

    static constexpr uint32_t kDenied = 5;
    static constexpr uint32_t kTaken = 183;

    bool unchanged = true;
    bool readable = true;
    bool resettable = true;
    bool nameGone = false;
    std::deque<uint32_t> renameErrors;
    uint32_t number = 0x10000 + 42; // only the low 16 bits count
    int looks = 0;
    int resets = 0;
    std::vector<std::wstring> renames;
    std::optional<std::vector<bool>> toldCleaned;

private:
    std::wstring path_;
    std::wstring name_;
    streams::FileView view_{fileio::FileHandle(nullptr)};
    FakeTarget target_;
};

// A handler whose clean gives the results set; it records what it was lent.
class FakeVariant : public IMorbaneVariant {
public:
    bool detect(const std::wstring&) override { return true; }
    bool clean(const std::wstring& path, bool* hostRestored, bool* reserved, bool* handled) override
    {
        cleanedPath = path;
        lentFile = heldFile_;
        lentTarget = target_;
        *hostRestored = host;
        *reserved = false;
        *handled = handles;
        return succeeds;
    }
    void setRestoreTarget(RestoreTarget* target) override { target_ = target; }
    void setHeldFile(streams::FileView* file) override { heldFile_ = file; }
    const wchar_t* name() const override { return L"fake"; }
    std::optional<report::RestoredHostInfo> restoredHost() const override
    {
        if (!host || !succeeds)
            return std::nullopt;
        report::RestoredHostInfo info;
        info.path = L"host.exe";
        return info;
    }

    bool host = true;
    bool handles = true;
    bool succeeds = true;
    std::optional<std::wstring> cleanedPath;
    streams::FileView* lentFile = nullptr;
    RestoreTarget* lentTarget = nullptr;

private:
    RestoreTarget* target_ = nullptr;
    streams::FileView* heldFile_ = nullptr;
};

// A key whose values the test sets; every change is applied to them and
// noted, or fails as the test says. A piece names itself as its program
// unless listed in unjudged.
class FakeKey : public engine::ListedValuesKey, public engine::NamedValueKey {
public:
    const std::wstring& shownPath() const override { return shown; }
    std::size_t listValues() override
    {
        listed = values;
        return listed.size();
    }
    std::optional<engine::RegistryValue> value(std::size_t index) override
    {
        if (unreadable.count(listed.at(index).name) != 0)
            return std::nullopt;
        current = listed.at(index).name;
        return listed[index];
    }
    std::optional<std::wstring> programIn(const std::wstring&, const std::wstring& piece) override
    {
        if (unjudged.count(piece) != 0)
            return std::nullopt;
        return piece;
    }
    uint32_t readValue(const std::wstring& name, std::size_t maxBytes, engine::RegistryValue& read) override
    {
        const engine::RegistryValue* found = find(name);
        if (!found)
            return kMissing;
        if (found->data.size() > maxBytes)
            return kMoreData;
        current = name;
        read = *found;
        return 0;
    }
    engine::RegistryChange deleteValue() override
    {
        changes.push_back(L"delete " + current);
        if (!changeFails.ok)
            return changeFails;
        for (auto i = values.begin(); i != values.end(); ++i)
            if (i->name == current) {
                values.erase(i);
                break;
            }
        return {};
    }
    engine::RegistryChange setValue(uint32_t type, const std::vector<std::uint8_t>& data) override
    {
        changes.push_back(L"set " + current);
        if (!changeFails.ok)
            return changeFails;
        engine::RegistryValue* found = find(current);
        found->type = type;
        found->data = data;
        return {};
    }
    engine::RegistryChange finishChanges() override
    {
        changes.push_back(L"finish");
        return finished;
    }
    uint32_t outOfMemory() const override { return 8; }

    engine::RegistryValue* find(const std::wstring& name)
    {
        for (engine::RegistryValue& value : values)
            if (value.name == name)
                return &value;
        return nullptr;
    }

    static constexpr uint32_t kMissing = 2;
    static constexpr uint32_t kMoreData = 234;

    std::wstring shown = L"\\Registry\\Machine\\Run";
    std::vector<engine::RegistryValue> values;
    std::set<std::wstring> unreadable;
    std::set<std::wstring> unjudged;
    engine::RegistryChange changeFails; // ok: changes are made
    engine::RegistryChange finished;
    std::vector<std::wstring> changes;

private:
    std::vector<engine::RegistryValue> listed;
    std::wstring current;
};

// A folder of a fake tree: its entries in listing order, each a file, a
// folder (its own entries below it) or something else; what opening it
// gives and its identity are the test's.
struct FakeNode {
    using Kind = engine::ListedEntry::Kind;
    std::wstring name;
    Kind kind = Kind::Folder;
    bool isLink = false;
    std::vector<FakeNode> entries;
    engine::WalkedFolder::Open opens = engine::WalkedFolder::Open::Opened;
    std::optional<engine::FolderKey> key;
};

inline FakeNode fakeFile(std::wstring name, bool isLink = false)
{
    return {std::move(name), FakeNode::Kind::File, isLink, {}, engine::WalkedFolder::Open::Opened, std::nullopt};
}

// Lists a FakeNode; every file handed on is written to lines as "file "
// and its path (beside what the sink writes there), every folder closed
// to closed.
class FakeFolder : public engine::WalkedFolder {
public:
    FakeFolder(const FakeNode& node, std::wstring path, std::vector<std::wstring>& lines,
               std::vector<std::wstring>& closed)
        : node_(node), path_(std::move(path)), lines_(lines), closed_(closed)
    {
    }
    ~FakeFolder() override { closed_.push_back(path_); }

    bool next(engine::ListedEntry& entry) override
    {
        if (at_ == node_.entries.size())
            return false;
        const FakeNode& listed = node_.entries[at_++];
        entry.name = listed.name;
        entry.path = path_ + L"\\" + listed.name;
        entry.kind = listed.kind;
        entry.isLink = listed.isLink;
        return true;
    }
    Open open(const engine::ListedEntry& entry, std::unique_ptr<engine::WalkedFolder>& sub) override
    {
        const FakeNode& listed = node_.entries[at_ - 1];
        if (listed.opens == Open::Opened)
            sub = std::make_unique<FakeFolder>(listed, entry.path, lines_, closed_);
        return listed.opens;
    }
    std::optional<engine::FolderKey> key() const override { return node_.key; }
    void handOn(const engine::ListedEntry& entry) override { lines_.push_back(L"file " + entry.path); }

private:
    const FakeNode& node_;
    std::wstring path_;
    std::vector<std::wstring>& lines_;
    std::vector<std::wstring>& closed_;
    std::size_t at_ = 0;
};

} // namespace enginetest
