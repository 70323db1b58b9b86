// Regions, their lookups, data access and loading.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "emu/EmuStatus.h"
#include "emu/MicroEmulator.h"
#include "emu/tests/EmulatorRig.h"
#include "streams/GenericMemoryStream.h"

using namespace emustatus;
using namespace emutest;

namespace {

constexpr uint32_t kNone = MicroEmulator::kNone;

// A memory stream that reports its destruction.
class TrackedStream : public streams::MemoryStream {
public:
    TrackedStream(uint8_t* bytes, uint32_t size, bool* destroyed)
        : streams::MemoryStream(bytes, size), destroyed_(destroyed)
    {
    }
    ~TrackedStream() override { *destroyed_ = true; }

private:
    bool* destroyed_;
};

struct Memory {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x10000, 0);
    MicroEmulator emu;

    // Not owned: the streams live as long as this object.
    std::vector<std::unique_ptr<streams::MemoryStream>> streams;
    bool Add(uint32_t base, uint32_t size, uint8_t access = RA_DEFAULT, uint32_t streamSize = 0)
    {
        streams.push_back(std::make_unique<streams::MemoryStream>(bytes.data(), streamSize ? streamSize : size));
        return emu.AddRegion(streams.back().get(), size, base, false, access);
    }
};

TEST(EmulatedMemory, AccessMustFitWhileLookupIncludesTheEnd)
{
    Memory m;
    ASSERT_TRUE(m.Add(0x1000, 0x100));
    uint8_t byte = 0;
    EXPECT_EQ(m.emu.AccessMemory(true, 0x10FF, &byte, 1), 1u);
    EXPECT_EQ(m.emu.AccessMemory(true, 0x1100, &byte, 1), 0u);
    EXPECT_EQ(m.emu.status, kAccessViolation);
    EXPECT_EQ(m.emu.faultAddress, 0x1100u);
    EXPECT_EQ(m.emu.FindRegion(0x1100), 0u);
    EXPECT_EQ(m.emu.FindRegion(0x1101), kNone);
    EXPECT_EQ(m.emu.FindRegion(0xFFF), kNone);
    EXPECT_EQ(m.emu.AccessMemory(true, 0x10FE, &byte, 4), 0u); // straddles the end
}

TEST(EmulatedMemory, AddressZeroAlwaysFails)
{
    Memory m;
    EXPECT_FALSE(m.Add(0, 0x100)); // appended, but reported as failed
    ASSERT_EQ(m.emu.regions.size(), 1u);
    EXPECT_TRUE(m.emu.regions[0].failed);
    EXPECT_EQ(m.emu.ReadDword(0), 0u);
    EXPECT_EQ(m.emu.status, kAccessViolation);
    EXPECT_EQ(m.emu.faultAddress, 0u);
    m.emu.status = kRunning;
    m.bytes[4] = 0x5A;
    EXPECT_EQ(m.emu.ReadDword(4), 0x5Au); // the rest of that region still works
}

TEST(EmulatedMemory, ContainmentRule)
{
    Memory m;
    ASSERT_TRUE(m.Add(0x2000, 0x1000));
    EXPECT_FALSE(m.Add(0x2100, 0x100));  // inside
    EXPECT_FALSE(m.Add(0x2000, 0x1000)); // the same window
    EXPECT_FALSE(m.Add(0x1000, 0x3000)); // around
    EXPECT_TRUE(m.Add(0x2800, 0x1000));  // straddles the end
    EXPECT_TRUE(m.Add(0x1800, 0x1000));  // straddles the start
    EXPECT_EQ(m.emu.regions.size(), 3u);

    // A refused owned stream is released; an accepted one lives with the
    // emulator.
    bool refused = false;
    bool kept = false;
    {
        MicroEmulator e;
        std::vector<uint8_t> bytes(0x100);
        ASSERT_TRUE(e.AddRegion(std::make_unique<TrackedStream>(bytes.data(), 0x100, &kept).release(), 0, 0x1000, true,
                                RA_DEFAULT));
        EXPECT_EQ(e.regions[0].size, 0x100u); // size 0: the stream's size
        EXPECT_FALSE(e.AddRegion(std::make_unique<TrackedStream>(bytes.data(), 0x10, &refused).release(), 0x10, 0x1010,
                                 true, RA_DEFAULT));
        EXPECT_TRUE(refused);
        EXPECT_FALSE(kept);
    }
    EXPECT_TRUE(kept);
}

TEST(EmulatedMemory, FailedRegionsStayInTheList)
{
    Memory m;
    EXPECT_FALSE(m.Add(0x3000, 0x200, RA_DEFAULT, 0x100)); // stream shorter than the window
    EXPECT_FALSE(m.emu.AddRegion(nullptr, 0x100, 0x5000, false, RA_DEFAULT));
    ASSERT_EQ(m.emu.regions.size(), 2u);
    uint8_t byte = 0;
    EXPECT_EQ(m.emu.AccessMemory(true, 0x30FF, &byte, 1), 1u);
    EXPECT_EQ(m.emu.AccessMemory(true, 0x3100, &byte, 1), 0u);  // beyond the stream
    EXPECT_EQ(m.emu.AccessMemory(false, 0x5000, &byte, 1), 0u); // no stream at all
    EXPECT_EQ(m.emu.faultAddress, 0x5000u);
}

TEST(EmulatedMemory, AccessBits)
{
    Memory m;
    ASSERT_TRUE(m.Add(0x1000, 0x100, RA_READ));
    uint8_t byte = 7;
    EXPECT_EQ(m.emu.AccessMemory(true, 0x1000, &byte, 1), 1u);
    EXPECT_EQ(m.emu.AccessMemory(false, 0x1000, &byte, 1), 0u);
    EXPECT_EQ(m.emu.status, kAccessViolation);
    EXPECT_EQ(m.emu.AccessMemory(true, 0x1000, nullptr, 1), 0u);
    EXPECT_EQ(m.emu.AccessMemory(true, 0x1000, &byte, 0), 0u);
}

TEST(EmulatedMemory, FirstContainingRegionAnswersDataAccess)
{
    Memory m;
    std::vector<uint8_t> other(0x1000, 0xEE);
    ASSERT_TRUE(m.Add(0x1000, 0x1000));
    auto stream = std::make_unique<streams::MemoryStream>(other.data(), 0x1000);
    ASSERT_TRUE(m.emu.AddRegion(stream.release(), 0x1000, 0x1800, true, RA_DEFAULT));
    EXPECT_EQ(m.emu.ReadDword(0x1FFC), 0u);          // the first region
    EXPECT_EQ(m.emu.ReadDword(0x1FFE), 0xEEEEEEEEu); // only the second holds all four bytes
}

TEST(EmulatedMemory, CodeRegionLookup)
{
    Memory m;
    ASSERT_TRUE(m.Add(0x1000, 0x1000));
    ASSERT_TRUE(m.Add(0x1800, 0x1000));
    EXPECT_EQ(m.emu.FindCodeRegion(0x1900), kNone); // no current region yet
    m.emu.currentRegion = 1;
    EXPECT_EQ(m.emu.FindCodeRegion(0x1900), 1u); // the current one first
    EXPECT_EQ(m.emu.FindCodeRegion(0x17F0), 0u); // then the first with 16 bytes left
    m.emu.currentRegion = 0;
    EXPECT_EQ(m.emu.FindCodeRegion(0x27F0), 1u);
    EXPECT_EQ(m.emu.FindCodeRegion(0x27F1), kNone);
}

TEST(EmulatedMemory, LoadBufferMapsTheCallersBuffer)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0xC6, 0x05, 0x00, 0x10, 0x40, 0x00, 0x77})); // mov byte [0x401000], 0x77
    ASSERT_TRUE(rig.Execute(1));
    EXPECT_EQ(rig.code[0], 0x77); // no copy

    MicroEmulator e;
    uint8_t code[32] = {};
    auto accept = [](MicroEmulator*, void*) { return true; };
    EXPECT_FALSE(e.LoadBuffer(nullptr, 32, accept, 0x1000, 0x1000));
    EXPECT_FALSE(e.LoadBuffer(code, 0, accept, 0x1000, 0x1000));
    EXPECT_FALSE(e.LoadBuffer(code, 32, nullptr, 0x1000, 0x1000));
    EXPECT_FALSE(e.LoadBuffer(code, 32, accept, 0x1000, 0)); // no image to take a base from
    ASSERT_TRUE(e.LoadBuffer(code, 32, accept, 0x1008, 0x1000));
    EXPECT_TRUE(e.ready);
    EXPECT_EQ(e.eip, 0x1008u);
    EXPECT_EQ(e.ebx, 0x7FFDF000u);
    EXPECT_EQ(e.eflags, 2u);
}

TEST(EmulatedMemory, StackOncePerLoad)
{
    EmulatorRig rig;
    ASSERT_TRUE(rig.Load({0x90}));
    MicroEmulator& e = rig.emu;
    EXPECT_EQ(e.esp, 0x130000u - 60);
    EXPECT_EQ(e.ebp, 0x130000u - 16);
    EXPECT_EQ(e.regions[e.stackRegion].base, 0x120000u);
    EXPECT_EQ(e.ReadDword(0x12FFFC), 0u);
    EXPECT_FALSE(e.CreateStack());
    // A load drops every region, the stack included.
    ASSERT_TRUE(e.LoadBuffer(rig.code.data(), kCodeSize, EmulatorRig::Step, kCodeBase, kCodeBase));
    EXPECT_EQ(e.regions.size(), 1u);
    EXPECT_EQ(e.stackRegion, kNone);
    EXPECT_TRUE(e.CreateStack());
}

} // namespace
