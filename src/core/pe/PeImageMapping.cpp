// The image step: the file presented as it is mapped in memory, from RVA 0
// to the end of the last entry. Gaps between entries read as errors, the
// parts of entries without file bytes as zeros.

#include <new>

#include "pe/PeImage.h"

bool PeImage::buildImage()
{
    if (imageBuilt_)
        return fail(kErrorInternal);
    imageBuilt_ = true;

    std::unique_ptr<streams::CStreamChain> chain(new (std::nothrow) streams::CStreamChain());
    if (!chain)
        return fail(kErrorInternal);
    const SectionEntry& last = sections_[sectionCount_];
    const uint64_t imageEnd = uint64_t(last.VirtualAddress) + last.VirtualSize;
    chain->zeroFiller.size_ = imageEnd;
    chain->errorFiller.size_ = imageEnd;

    // Filler pieces take the filler's bytes at the same RVA, so that they
    // always lie within its size.
    uint64_t cursor = 0;
    for (uint32_t i = 0; i <= sectionCount_; ++i) {
        const SectionEntry& e = sections_[i];
        if (e.VirtualSize == 0)
            continue;
        bool ok = true;
        if (cursor < e.VirtualAddress)
            ok = chain->append(&chain->errorFiller, cursor, e.VirtualAddress - cursor);
        if (ok && e.SizeOfRawData != 0)
            ok = chain->append(file_, e.PointerToRawData, e.SizeOfRawData);
        if (ok && e.VirtualSize > e.SizeOfRawData)
            ok = chain->append(&chain->zeroFiller, uint64_t(e.VirtualAddress) + e.SizeOfRawData,
                               e.VirtualSize - e.SizeOfRawData);
        if (!ok)
            return fail(kErrorInternal);
        cursor = uint64_t(e.VirtualAddress) + e.VirtualSize;
    }
    imageStream_ = std::move(chain);
    return true;
}
