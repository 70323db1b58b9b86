#pragma once
// Windows only. A native registry key that, when access is denied, opens it
// with the backup (and, to change it, restore) privileges; failing that, a
// key opened to be changed is taken over (owner: Administrators; access list:
// Administrators and Local System with full access) for as long as the
// object holds it, and gets its own owner and access list back afterwards. A
// key opened only to be read is never taken over.

#include "platform/NativeRegistry_win.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class MorbaneCleaner;
class NativeRegistryEx;
class SavedKeySecurity;

// Results of a value-piece callback.
constexpr int kPieceKeep = 0;    // keep the piece as it was
constexpr int kPieceChanged = 1; // keep the piece as the callback changed it
constexpr int kPieceRemove = 2;  // drop the piece

// Called for every string piece of every value of a key; piece may be
// changed in place.
using ValuePieceCallback = int (*)(NativeRegistryEx& key, const std::wstring& valueName, std::wstring& piece,
                                   MorbaneCleaner* cleaner);
// Called for every subkey that opens, with the parent key's path.
using SubkeyCallback = void (*)(NativeRegistryEx& subkey, const std::wstring& parentPath,
                                const std::wstring& subkeyName, MorbaneCleaner* cleaner);

class NativeRegistryEx : public NativeRegistry {
public:
    NativeRegistryEx();
    // Opens the key at a full native path at once; opened() tells the outcome.
    NativeRegistryEx(const std::wstring& fullPath, ACCESS_MASK access);
    // Puts back the security of a key it took over.
    ~NativeRegistryEx();

    NTSTATUS create(HANDLE root, const std::wstring& path, ULONG* disposition, ACCESS_MASK access,
                    ULONG options) override;
    NTSTATUS open(HANDLE root, const std::wstring& path, ACCESS_MASK access) override;

    // Whether the last open or create succeeded.
    bool opened() const { return opened_; }

    // Whether a denied key is first tried with the backup privileges (on
    // unless turned off). Off, every denied key goes the take-over's way: the
    // take-over's tests need that on a system that grants backup semantics.
    static void setBackupRoute(bool enabled);

    // Closes the key, after putting back the security of a key it took over.
    void close();

    // Lists the value names first, then hands every string piece of each
    // value to the callback; a value whose pieces changed is rewritten, or
    // deleted when nothing is left. 3 when the key is not open or there is no
    // callback, else 0.
    int forEachValue(ValuePieceCallback callback, MorbaneCleaner* cleaner);
    // The status of rewriting or deleting each value whose pieces changed in
    // the last forEachValue, in order.
    const std::vector<std::pair<std::wstring, NTSTATUS>>& valueChanges() const { return valueChanges_; }

    // Lists the subkey names first, then opens each relative to this key with
    // this key's access and hands it to the callback. Always 0.
    int forEachSubkey(SubkeyCallback callback, MorbaneCleaner* cleaner);

private:
    template <class Attempt, class BackupAttempt>
    NTSTATUS withFallback(ACCESS_MASK access, Attempt attempt, BackupAttempt backupAttempt);
    template <class Attempt> NTSTATUS takeOver(ACCESS_MASK access, Attempt attempt);
    int walkValuePieces(const std::wstring& name, ValuePieceCallback callback, MorbaneCleaner* cleaner);

    bool opened_ = false;
    // The owner and access list of the key taken over, put back when the
    // object lets go of the key.
    std::unique_ptr<SavedKeySecurity> takenOver_;
    std::vector<std::pair<std::wstring, NTSTATUS>> valueChanges_;
};
