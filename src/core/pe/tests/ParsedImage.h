#pragma once
// A crafted image written to a file and parsed, both kept for the checks.

#include "pe/PeImage.h"
#include "pe/tests/PeTestSupport.h"

namespace petest {

struct ParsedImage {
    explicit ParsedImage(const TestImage& draft) : file(draft.bytes()), image(&file.stream()) { }
    explicit ParsedImage(std::vector<uint8_t> bytes) : file(std::move(bytes)), image(&file.stream()) { }

    ImageFile file;
    PeImage image;
};

} // namespace petest
