// Plants the tests' infected Windows volume for the demo:
//   morbane_plant_volume ROOT OUTSIDE EXPECTED
// ROOT, OUTSIDE and EXPECTED must not exist yet; the volume's links lead to
// OUTSIDE; each host the cleaner must restore is written to EXPECTED at the
// same place. Prints, tab-separated, each planted file's generation, its
// path below ROOT and the name of its host (empty for malware only).

#include <cstdio>
#include <filesystem>

#include "PlantedVolume.h"

int main(int argc, char** argv)
{
    if (argc != 4 || std::filesystem::exists(argv[1]) || std::filesystem::exists(argv[2]) ||
        std::filesystem::exists(argv[3])) {
        std::fprintf(stderr, "usage: morbane_plant_volume ROOT OUTSIDE EXPECTED (all new)\n");
        return 1;
    }
    offlinetest::PlantedVolume volume;
    if (!volume.plant(argv[1], argv[2])) {
        std::fprintf(stderr, "morbane_plant_volume: the volume could not be written\n");
        return 1;
    }
    for (const offlinetest::Planted& p : volume.files) {
        const std::filesystem::path expected = std::filesystem::path(argv[3]) / p.folder / p.hostName;
        std::error_code error;
        std::filesystem::create_directories(expected.parent_path(), error);
        if (!p.malwareOnly && !factory::writeBytes(expected, p.sample.restoredBytes)) {
            std::fprintf(stderr, "morbane_plant_volume: %s could not be written\n", expected.c_str());
            return 1;
        }
        std::printf("%s\t%s/%s\t%s\n", factory::generationName(p.generation), p.folder.c_str(), p.name.c_str(),
                    p.malwareOnly ? "" : p.hostName.c_str());
    }
    return 0;
}
