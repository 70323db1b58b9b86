/*
 * Declares the Portable Executable header layouts and constants. The parser reads raw file bytes
 * straight into these structs, so each layout must match the file byte for byte, and the
 * static_asserts at the end check the sizes. The PE32 and PE32+ optional headers differ only in
 * BaseOfData, which PE32+ lacks, and in the 64-bit width of ImageBase and the stack and heap
 * sizes. As a result, the data directories start at a different offset in each layout. The
 * fixed-part constants give that offset from the start of the NT headers.
 */
#pragma once
// On-disk structures of Portable Executable files, defined here so the
// portable core needs no system header. Layouts and field names follow the
// file format; all fields are little-endian, as on every host we build for.

#include <cstdint>

namespace pe {

constexpr uint16_t kDosSignature = 0x5A4D;    // "MZ"
constexpr uint32_t kNtSignature = 0x00004550; // "PE\0\0"
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
// Sizes every DataDirectory array; the parser clamps NumberOfRvaAndSizes to this count before
// reading directories.
constexpr uint32_t kNumberOfDirectories = 16;
// Index into DataDirectory of the import table that buildImports walks.
constexpr uint32_t kDirectoryImport = 1;

// Of these fields, the shown code uses only e_magic, to check the signature, and e_lfanew, to find
// the NT headers.
struct ImageDosHeader {
    uint16_t e_magic;
    uint16_t e_cblp;
    uint16_t e_cp;
    uint16_t e_crlc;
    uint16_t e_cparhdr;
    uint16_t e_minalloc;
    uint16_t e_maxalloc;
    uint16_t e_ss;
    uint16_t e_sp;
    uint16_t e_csum;
    uint16_t e_ip;
    uint16_t e_cs;
    uint16_t e_lfarlc;
    uint16_t e_ovno;
    uint16_t e_res[4];
    uint16_t e_oemid;
    uint16_t e_oeminfo;
    uint16_t e_res2[10];
    // Declared signed, but the parser reinterprets it as uint32_t, so a value with the top bit set
    // becomes a large offset rather than a negative one.
    int32_t e_lfanew;
};

struct ImageFileHeader {
    uint16_t Machine;
    uint16_t NumberOfSections;
    uint32_t TimeDateStamp;
    uint32_t PointerToSymbolTable;
    uint32_t NumberOfSymbols;
    uint16_t SizeOfOptionalHeader;
    uint16_t Characteristics;
};

struct ImageDataDirectory {
    uint32_t VirtualAddress;
    uint32_t Size;
};

// The parser reads this form only when the magic equals kMagicPe32, and then widens it into
// ImageOptionalHeader64.
struct ImageOptionalHeader32 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    // Present only in PE32; PeImage keeps it apart in baseOfData_ because the widened header has
    // no slot for it.
    uint32_t BaseOfData;
    uint32_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint32_t SizeOfStackReserve;
    uint32_t SizeOfStackCommit;
    uint32_t SizeOfHeapReserve;
    uint32_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    ImageDataDirectory DataDirectory[kNumberOfDirectories];
};

// ImageBase and the four stack and heap sizes are 64-bit here, which makes the fixed part 16 bytes
// longer than in PE32.
struct ImageOptionalHeader64 {
    uint16_t Magic;
    uint8_t MajorLinkerVersion;
    uint8_t MinorLinkerVersion;
    uint32_t SizeOfCode;
    uint32_t SizeOfInitializedData;
    uint32_t SizeOfUninitializedData;
    uint32_t AddressOfEntryPoint;
    uint32_t BaseOfCode;
    uint64_t ImageBase;
    uint32_t SectionAlignment;
    uint32_t FileAlignment;
    uint16_t MajorOperatingSystemVersion;
    uint16_t MinorOperatingSystemVersion;
    uint16_t MajorImageVersion;
    uint16_t MinorImageVersion;
    uint16_t MajorSubsystemVersion;
    uint16_t MinorSubsystemVersion;
    uint32_t Win32VersionValue;
    uint32_t SizeOfImage;
    uint32_t SizeOfHeaders;
    uint32_t CheckSum;
    uint16_t Subsystem;
    uint16_t DllCharacteristics;
    uint64_t SizeOfStackReserve;
    uint64_t SizeOfStackCommit;
    uint64_t SizeOfHeapReserve;
    uint64_t SizeOfHeapCommit;
    uint32_t LoaderFlags;
    uint32_t NumberOfRvaAndSizes;
    ImageDataDirectory DataDirectory[kNumberOfDirectories];
};

struct ImageNtHeaders32 {
    uint32_t Signature;
    ImageFileHeader FileHeader;
    ImageOptionalHeader32 OptionalHeader;
};

struct ImageNtHeaders64 {
    uint32_t Signature;
    ImageFileHeader FileHeader;
    ImageOptionalHeader64 OptionalHeader;
};

// The import directory is an array of these, ended by an entry whose Name or FirstThunk is 0.
struct ImageImportDescriptor {
    uint32_t OriginalFirstThunk; // the lookup list; 0 in some old images
    uint32_t TimeDateStamp;
    uint32_t ForwarderChain;
    // An RVA of the imported module's name.
    uint32_t Name;
    uint32_t FirstThunk; // the address list the loader fills
};

// NT headers up to the data directories, and where those start.
constexpr uint32_t kNtFixedPart32 = sizeof(ImageNtHeaders32) - sizeof(ImageDataDirectory) * kNumberOfDirectories;
// Worked: PE32 gives 4 + 20 + 96 = 120 (0x78) and PE32+ gives 4 + 20 + 112 = 136 (0x88), since
// each array of 16 directories takes 128 bytes.
constexpr uint32_t kNtFixedPart64 = sizeof(ImageNtHeaders64) - sizeof(ImageDataDirectory) * kNumberOfDirectories;
// Signature and file header.
constexpr uint32_t kNtPrefix = sizeof(uint32_t) + sizeof(ImageFileHeader);

static_assert(sizeof(ImageDosHeader) == 64, "DOS header layout");
static_assert(sizeof(ImageFileHeader) == 20, "file header layout");
static_assert(sizeof(ImageOptionalHeader32) == 224, "PE32 optional header layout");
static_assert(sizeof(ImageOptionalHeader64) == 240, "PE32+ optional header layout");
// These offsets are used both to read the fixed part and to locate the directories in the mapped
// headers.
static_assert(kNtFixedPart32 == 0x78 && kNtFixedPart64 == 0x88, "fixed part of the NT headers");
static_assert(sizeof(ImageImportDescriptor) == 20, "import descriptor layout");

} // namespace pe
