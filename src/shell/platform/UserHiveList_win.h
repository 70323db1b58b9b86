#pragma once
// Windows only. The loaded user hives: the subkey names of "\Registry\User"
// that do not contain "_Classes" (the default user's hive and the security
// identifiers of loaded profiles), in enumeration order.

#include "platform/NativeRegistryEx_win.h"

#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

class UserHiveList {
public:
    // Forward iterator over the hive names. It is itself a key object (with
    // no key of its own open) and opens keys below the current hive.
    class Iterator : public NativeRegistry {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::wstring;
        using difference_type = std::ptrdiff_t;
        using pointer = const std::wstring*;
        using reference = const std::wstring&;

        Iterator() = default;
        Iterator(const UserHiveList* list, std::size_t position) : list_(list), position_(position) { }
        // Copies the position only, never a key handle.
        Iterator(const Iterator& other) : NativeRegistry(), list_(other.list_), position_(other.position_) { }
        Iterator& operator=(const Iterator& other)
        {
            list_ = other.list_;
            position_ = other.position_;
            return *this;
        }

        reference operator*() const { return list_->names_[position_]; }
        pointer operator->() const { return &**this; }
        Iterator& operator++()
        {
            ++position_;
            return *this;
        }
        Iterator operator++(int)
        {
            Iterator before(*this);
            ++position_;
            return before;
        }
        bool operator==(const Iterator& other) const { return list_ == other.list_ && position_ == other.position_; }
        bool operator!=(const Iterator& other) const { return !(*this == other); }

        // Opens target at "\Registry\User\" + hive name + "\" + subPath.
        NTSTATUS openSubkey(NativeRegistryEx& target, const std::wstring& subPath, ACCESS_MASK access) const;

    private:
        const UserHiveList* list_ = nullptr;
        std::size_t position_ = 0;
    };

    // Reads the list anew. False when "\Registry\User" could not be opened
    // (the list is then empty).
    bool refresh();

    Iterator begin() const { return Iterator(this, 0); }
    Iterator end() const { return Iterator(this, names_.size()); }
    const std::vector<std::wstring>& names() const { return names_; }

private:
    std::vector<std::wstring> names_;
};
