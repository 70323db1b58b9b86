// The attached image: its import map, import-thunk recognition, the API
// stubs and the emulated allocator, run through a small PE32 image.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "emu/EmuStatus.h"
#include "emu/MicroEmulator.h"
#include "emu/tests/TinyPe.h"
#include "pe/PeImage.h"
#include "streams/GenericMemoryStream.h"

using namespace emutest;
using namespace emustatus;

namespace {

void Append32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(x >> (8 * i)));
}

// An image, its file stream and model, and an emulator set up the way the
// variants do it: the code section mapped from a stream, the image attached,
// the stack created.
struct ImageRig {
    TinyPe pe;
    std::vector<uint8_t> file;
    std::vector<uint8_t> section;
    std::unique_ptr<streams::MemoryStream> fileStream;
    std::unique_ptr<streams::MemoryStream> sectionStream;
    std::unique_ptr<PeImage> image;
    MicroEmulator emu;

    static bool StopAtInt3(MicroEmulator* e, void*) { return e->current.mnemonic != MN_INT3; }

    // Emits a CALL rel32 at the end of pe.code to thunk t.
    void CallThunk(size_t t)
    {
        const uint32_t at = pe.CodeVa() + uint32_t(pe.code.size());
        pe.code.push_back(0xE8);
        Append32(pe.code, pe.ThunkVa(t) - (at + 5));
    }

    bool Build()
    {
        file = pe.Build();
        fileStream = std::make_unique<streams::MemoryStream>(file.data(), uint32_t(file.size()));
        image = std::make_unique<PeImage>(fileStream.get());
        if (image->error() != 0)
            return false;
        section.assign(file.begin() + TinyPe::kFileOffset, file.end());
        sectionStream = std::make_unique<streams::MemoryStream>(section.data(), uint32_t(section.size()));
        return true;
    }

    bool Load(bool attach = true)
    {
        if (!emu.LoadStream(sectionStream.get(), StopAtInt3, pe.CodeVa(), pe.CodeVa()))
            return false;
        if (attach && !emu.AttachImage(fileStream.get(), image.get()))
            return false;
        return emu.CreateStack();
    }
};

// The CALL sequences below fit in 0x80 bytes, before the thunks.
void SetUpKernelImports(ImageRig& rig)
{
    rig.pe.imports = {{"kernel32.dll", {"GetTickCount", "Sleep", "VirtualAlloc"}},
                      {"user32.dll", {"MessageBoxA"}},
                      {"KERNEL32.DLL", {"VirtualAlloc"}}};
    rig.pe.thunks = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {2, 0}};
    rig.pe.code.reserve(0x80);
}

void Finish(ImageRig& rig)
{
    rig.pe.code.push_back(0xCC); // int3
    rig.pe.code.resize(0x80, 0x90);
}

TEST(ApiStubs, ImportMapNamesEverySlot)
{
    ImageRig rig;
    SetUpKernelImports(rig);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    ASSERT_TRUE(rig.Load());
    const ImportMap& map = rig.emu.importMap;
    ASSERT_EQ(map.size(), 5u);
    EXPECT_EQ(map.at(rig.pe.SlotVa(0, 0)), L"kernel32.GetTickCount");
    EXPECT_EQ(map.at(rig.pe.SlotVa(0, 2)), L"kernel32.VirtualAlloc");
    EXPECT_EQ(map.at(rig.pe.SlotVa(1, 0)), L"user32.MessageBoxA");
    // Only the exact lower-case extension is cut; names keep their case.
    EXPECT_EQ(map.at(rig.pe.SlotVa(2, 0)), L"KERNEL32.DLL.VirtualAlloc");

    std::wstring name;
    EXPECT_TRUE(rig.emu.ResolveImport(rig.pe.ThunkVa(1), &name));
    EXPECT_EQ(name, L"kernel32.Sleep");
    EXPECT_FALSE(rig.emu.ResolveImport(rig.pe.CodeVa(), &name)); // not an FF 25 thunk
    EXPECT_FALSE(rig.emu.ResolveImport(0, &name));
    EXPECT_FALSE(rig.emu.ResolveImport(0x10000000, &name)); // outside the image
}

// The first two import calls answer EAX = 0 and push nothing; the third,
// VirtualAlloc with size 0x20000, maps that much just below the image,
// returns its address and cleans its four arguments off the stack.
TEST(ApiStubs, VirtualAllocAsTheThirdCall)
{
    ImageRig rig;
    SetUpKernelImports(rig);
    std::vector<uint8_t>& c = rig.pe.code;
    c.push_back(0xB8); // mov eax, 0x55 (the stubs set EAX)
    Append32(c, 0x55);
    rig.CallThunk(0);
    rig.CallThunk(1);
    for (uint32_t argument : {4u, 0x1000u, 0x20000u, 0u}) {
        c.push_back(0x68); // push imm32
        Append32(c, argument);
    }
    rig.CallThunk(2);
    c.insert(c.end(), {0xC7, 0x00}); // mov dword [eax], 0x11223344
    Append32(c, 0x11223344);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    ASSERT_TRUE(rig.Load());
    MicroEmulator& e = rig.emu;
    const uint32_t top = e.esp;

    EXPECT_TRUE(e.Run(nullptr, 0, 0));
    EXPECT_EQ(e.current.mnemonic, MN_INT3);
    EXPECT_EQ(e.apiCallCount, 3u);
    const uint32_t block = TinyPe().imageBase - 0x20000;
    EXPECT_EQ(e.eax, block);
    EXPECT_EQ(e.lastAllocation, block);
    EXPECT_EQ(e.esp, top); // as after a stdcall function of four arguments
    // The return address sits just above the arguments.
    EXPECT_EQ(e.ReadDword(top), rig.pe.CodeVa() + 5 + 5 + 5 + 20 + 5);
    EXPECT_EQ(e.ReadDword(block), 0x11223344u);
    EXPECT_EQ(e.ReadDword(block + 0x1FFFC), 0u);
    const MemoryRegion& region = e.regions.back();
    EXPECT_EQ(region.base, block);
    EXPECT_EQ(region.size, 0x20000u);
}

// A third call to another kernel32 function allocates the default size and
// returns like a function without arguments; other DLLs, and any name that
// is not exactly "kernel32.", get EAX = 0 and their arguments stay.
TEST(ApiStubs, ThirdCallToOtherFunctions)
{
    struct Case {
        size_t thunk;
        uint32_t eax;
        int32_t espChange;
    };
    const uint32_t image = TinyPe().imageBase;
    for (const Case& k : {Case{0, image - 0x3000, -8}, Case{3, 0, -4}, Case{4, 0, -4}}) {
        SCOPED_TRACE(k.thunk);
        ImageRig rig;
        SetUpKernelImports(rig);
        rig.CallThunk(1);
        rig.CallThunk(1);
        rig.pe.code.insert(rig.pe.code.end(), {0x6A, 0x07}); // push 7
        rig.CallThunk(k.thunk);
        Finish(rig);
        ASSERT_TRUE(rig.Build());
        ASSERT_TRUE(rig.Load());
        const uint32_t top = rig.emu.esp;
        EXPECT_TRUE(rig.emu.Run(nullptr, 0, 0));
        EXPECT_EQ(rig.emu.eax, k.eax);
        EXPECT_EQ(int32_t(rig.emu.esp - top), k.espChange);
    }
}

// Without an attached image no call is an API call: the thunk itself runs,
// and its jump through memory is not followed.
TEST(ApiStubs, WithoutAnImageThunksAreCode)
{
    ImageRig rig;
    SetUpKernelImports(rig);
    rig.CallThunk(0);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    ASSERT_TRUE(rig.Load(false));
    EXPECT_FALSE(rig.emu.Run(nullptr, 0, 0));
    EXPECT_EQ(rig.emu.status, kOutOfRegion);
    EXPECT_EQ(rig.emu.eip, rig.pe.ThunkVa(0));
    EXPECT_EQ(rig.emu.apiCallCount, 0u);
}

// A load detaches the image and clears the map and the call counter.
TEST(ApiStubs, LoadClearsTheImageState)
{
    ImageRig rig;
    SetUpKernelImports(rig);
    rig.CallThunk(0);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    ASSERT_TRUE(rig.Load());
    EXPECT_TRUE(rig.emu.Run(nullptr, 0, 0));
    EXPECT_EQ(rig.emu.apiCallCount, 1u);
    ASSERT_TRUE(rig.emu.LoadStream(rig.sectionStream.get(), ImageRig::StopAtInt3, rig.pe.CodeVa(), rig.pe.CodeVa()));
    EXPECT_EQ(rig.emu.apiCallCount, 0u);
    EXPECT_TRUE(rig.emu.importMap.empty());
    EXPECT_EQ(rig.emu.attachedImage, nullptr);
    EXPECT_EQ(rig.emu.regions.size(), 1u);
}

// At 4608 entries the map is full: attaching still answers true, but the
// image is not attached, so no call is answered by a stub.
TEST(ApiStubs, ImportLimit)
{
    for (uint32_t count : {MicroEmulator::kMaxImports, MicroEmulator::kMaxImports + 1}) {
        SCOPED_TRACE(count);
        ImageRig rig;
        TinyImport many{"kernel32.dll", {}};
        for (uint32_t i = 0; i < count; ++i)
            many.functions.push_back("F" + std::to_string(i));
        rig.pe.imports = {many};
        Finish(rig);
        ASSERT_TRUE(rig.Build());
        ASSERT_TRUE(
            rig.emu.LoadStream(rig.sectionStream.get(), ImageRig::StopAtInt3, rig.pe.CodeVa(), rig.pe.CodeVa()));
        EXPECT_TRUE(rig.emu.AttachImage(rig.fileStream.get(), rig.image.get()));
        EXPECT_EQ(rig.emu.importMap.size(), MicroEmulator::kMaxImports);
        EXPECT_EQ(rig.emu.attachedImage != nullptr, count == MicroEmulator::kMaxImports);
    }
}

TEST(ApiStubs, AttachRefusals)
{
    ImageRig rig;
    SetUpKernelImports(rig);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    EXPECT_FALSE(rig.emu.AttachImage(nullptr, rig.image.get()));
    EXPECT_FALSE(rig.emu.AttachImage(rig.fileStream.get(), nullptr));

    // A function imported by ordinal has no readable name.
    ImageRig ordinal;
    SetUpKernelImports(ordinal);
    ordinal.pe.byOrdinal = {{0, 1}};
    Finish(ordinal);
    ASSERT_TRUE(ordinal.Build());
    EXPECT_FALSE(ordinal.emu.AttachImage(ordinal.fileStream.get(), ordinal.image.get()));
    EXPECT_EQ(ordinal.emu.attachedImage, nullptr);

    // No import directory.
    ImageRig bare;
    bare.pe.importDirectory = false;
    Finish(bare);
    ASSERT_TRUE(bare.Build());
    EXPECT_FALSE(bare.emu.AttachImage(bare.fileStream.get(), bare.image.get()));
}

// A deferred attachment reads the names only at the first import thunk
// (or when asked) and then gives what the eager one gives; an image the
// eager one refuses ends the run at that thunk and answers false.
TEST(ApiStubs, DeferredAttachmentGivesTheEagerResults)
{
    for (bool ordinal : {false, true}) {
        for (bool callsThunk : {false, true}) {
            SCOPED_TRACE(std::string(ordinal ? "by ordinal" : "by name") + (callsThunk ? ", calls" : ", no call"));
            ImageRig eager, deferred;
            for (ImageRig* rig : {&eager, &deferred}) {
                SetUpKernelImports(*rig);
                if (ordinal)
                    rig->pe.byOrdinal = {{1, 0}};
                if (callsThunk)
                    rig->CallThunk(1);
                Finish(*rig);
                ASSERT_TRUE(rig->Build());
            }
            ASSERT_TRUE(deferred.Load(false));
            ASSERT_TRUE(deferred.emu.AttachImageDeferred(deferred.fileStream.get(), deferred.image.get()));
            EXPECT_TRUE(deferred.emu.importMap.empty());
            const bool ran = deferred.emu.Run(nullptr, 0, 0);
            if (ordinal) {
                EXPECT_FALSE(eager.Load());
                EXPECT_EQ(ran, !callsThunk);
                if (callsThunk) {
                    EXPECT_EQ(deferred.emu.status, kNoCode);
                }
                EXPECT_FALSE(deferred.emu.ImportsReadable());
                continue;
            }
            ASSERT_TRUE(eager.Load());
            EXPECT_EQ(ran, eager.emu.Run(nullptr, 0, 0));
            EXPECT_EQ(deferred.emu.importMap.empty(), !callsThunk) << "names read before they were needed";
            EXPECT_TRUE(deferred.emu.ImportsReadable());
            EXPECT_EQ(deferred.emu.importMap, eager.emu.importMap);
            EXPECT_EQ(deferred.emu.apiCallCount, eager.emu.apiCallCount);
            EXPECT_EQ(deferred.emu.eip, eager.emu.eip);
            EXPECT_EQ(deferred.emu.esp, eager.emu.esp);
        }
    }
    // No import directory: refused by AttachImage, unreadable here.
    ImageRig bare;
    bare.pe.importDirectory = false;
    Finish(bare);
    ASSERT_TRUE(bare.Build());
    ASSERT_TRUE(bare.Load(false));
    EXPECT_TRUE(bare.emu.AttachImageDeferred(bare.fileStream.get(), bare.image.get()));
    EXPECT_FALSE(bare.emu.ImportsReadable());

    // A table too large for the map leaves the image unattached, as
    // AttachImage does, once it is read.
    ImageRig many;
    TinyImport all{"kernel32.dll", {}};
    for (uint32_t i = 0; i <= MicroEmulator::kMaxImports; ++i)
        all.functions.push_back("F" + std::to_string(i));
    many.pe.imports = {all};
    Finish(many);
    ASSERT_TRUE(many.Build());
    ASSERT_TRUE(many.Load(false));
    EXPECT_TRUE(many.emu.AttachImageDeferred(many.fileStream.get(), many.image.get()));
    EXPECT_TRUE(many.emu.ImportsReadable());
    EXPECT_EQ(many.emu.importMap.size(), MicroEmulator::kMaxImports);
    EXPECT_EQ(many.emu.attachedImage, nullptr);
}

// Placement of emulated allocations around the stack (0x120000-0x130000)
// and the image.
TEST(ApiStubs, AllocationPlacement)
{
    struct Case {
        uint32_t imageBase;
        std::vector<uint32_t> sizes;
        std::vector<uint32_t> addresses; // kNone: refused; kAboveImage: just above the image
    };
    const uint32_t kNone = MicroEmulator::kNone;
    const uint32_t kAboveImage = 1;
    const std::vector<Case> cases = {
        // Image above the stack: downwards from the image, then above it.
        {0x400000, {0x1000, 0x2000, 0x2CD000}, {0x3FF000, 0x3FD000, kAboveImage}},
        // Image below the stack: downwards from the stack.
        {0x10000, {0x1000, 0x1000}, {0x11F000, 0x11E000}},
        // Image overlapping the stack.
        {0x110000, {0x1000}, {kNone}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.imageBase);
        ImageRig rig;
        rig.pe.imageBase = k.imageBase;
        SetUpKernelImports(rig);
        Finish(rig);
        rig.pe.code.resize(0x10000, 0x90); // the image at 0x110000 then reaches into the stack
        ASSERT_TRUE(rig.Build());
        ASSERT_TRUE(rig.Load());
        for (size_t i = 0; i < k.sizes.size(); ++i) {
            rig.emu.status = kRunning;
            const uint32_t expected =
                k.addresses[i] == kAboveImage ? k.imageBase + rig.pe.SizeOfImage() + 1 : k.addresses[i];
            EXPECT_EQ(rig.emu.PlaceAllocation(k.sizes[i]), expected) << i;
            EXPECT_EQ(rig.emu.status, k.addresses[i] == kNone ? kAllocationFailed : kRunning);
        }
    }
    // No stack: refused with the allocation status; size 0: refused silently.
    ImageRig rig;
    SetUpKernelImports(rig);
    Finish(rig);
    ASSERT_TRUE(rig.Build());
    ASSERT_TRUE(rig.emu.LoadStream(rig.sectionStream.get(), ImageRig::StopAtInt3, rig.pe.CodeVa(), rig.pe.CodeVa()));
    ASSERT_TRUE(rig.emu.AttachImage(rig.fileStream.get(), rig.image.get()));
    EXPECT_EQ(rig.emu.PlaceAllocation(0), kNone);
    EXPECT_EQ(rig.emu.status, kRunning);
    EXPECT_EQ(rig.emu.PlaceAllocation(0x1000), kNone);
    EXPECT_EQ(rig.emu.status, kAllocationFailed);
}

} // namespace
