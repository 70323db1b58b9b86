#pragma once
// A registry hive file with nothing but its root key, from the published
// layout of hive files: the base block ("regf") and one bin ("hbin")
// holding the root key's cell ("nk") and its security cell ("sk"). A hive
// library opens it and adds keys and values; it cannot make one itself.
// Test support only.

#include <cstdint>
#include <vector>

namespace factory {

std::vector<uint8_t> makeEmptyHive();

} // namespace factory
