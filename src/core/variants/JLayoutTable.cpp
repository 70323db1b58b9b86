/*
 * Keeps the J layouts in one function-local static vector, seeded from the six initial record
 * RVAs; FindOrAddJLayout searches it field by field before appending a new RVA's layout.
 */
#include "variants/JLayoutTable.h"

#include <cstddef>

namespace {

// extraOffset is not compared; JLayoutOf always sets it to 0.
bool sameLayout(const InfectionLayout& a, const InfectionLayout& b)
{
    return a.stubLength == b.stubLength && a.rvaPartA == b.rvaPartA && a.rvaPartB == b.rvaPartB &&
           a.rvaKind == b.rvaKind && a.rvaNameLength == b.rvaNameLength && a.rvaHostSize == b.rvaHostSize &&
           a.rvaHostKey == b.rvaHostKey;
}

std::vector<InfectionLayout> initialTable()
{
    std::vector<InfectionLayout> table;
    for (uint32_t x : kJInitialRecordRvas)
        table.push_back(JLayoutOf(x));
    return table;
}

// Filled during static initialisation, like the other process-wide objects.
[[maybe_unused]] const bool kFilledAtStart = !JLayoutTable().empty();

} // namespace

std::vector<InfectionLayout>& JLayoutTable()
{
    static std::vector<InfectionLayout> table = initialTable();
    return table;
}

// A linear search: x = 0x18A3 matches entry 2 and adds nothing, while the first unknown x takes
// the table to seven entries and returns 6; a repeated x never adds a second entry.
int32_t FindOrAddJLayout(uint32_t x)
{
    std::vector<InfectionLayout>& table = JLayoutTable();
    const InfectionLayout wanted = JLayoutOf(x);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (sameLayout(table[i], wanted))
            return static_cast<int32_t>(i);
    table.push_back(wanted);
    return static_cast<int32_t>(table.size() - 1);
}
