// The golden set (testsupport/golden, made by scripts/golden-set): one
// factory sample of every generation and layout, committed as fixed bytes
// with golden.tsv. The factory writes its records at the handlers' own
// layout tables, so its fresh samples cannot show a wrong table; these bytes
// can: each must still be claimed by its generation's handler in the
// cleaner's order and give back the host golden.tsv records. A table that
// changes fails here until the set is made again on purpose.

#include "variants/tests/VariantTestArea.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "report/Sha256.h"

using namespace varianttest;

namespace {

struct GoldenRow {
    std::string file, generation;
    uint32_t layout = 0;
    std::string sampleSha256, hostName;
    uint64_t hostSize = 0;
    std::string hostSha256;
};

const std::string kGoldenDir = std::string(MORBANE_SOURCE_DIR) + "/testsupport/golden/";

std::vector<uint8_t> readGolden(const std::string& name)
{
    std::ifstream in(kGoldenDir + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of golden.tsv: file, generation, layout, seed, sample SHA-256,
// host name, host size, host SHA-256, separated by tabs.
std::vector<GoldenRow> goldenRows()
{
    std::vector<GoldenRow> rows;
    std::ifstream in(kGoldenDir + "golden.tsv");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        EXPECT_EQ(fields.size(), 8u) << line;
        if (fields.size() != 8)
            continue;
        rows.push_back({fields[0], fields[1], static_cast<uint32_t>(std::stoul(fields[2])), fields[4], fields[5],
                        std::stoull(fields[6]), fields[7]});
    }
    return rows;
}

std::string sha256Of(const std::vector<uint8_t>& bytes)
{
    return report::toHex(report::sha256(bytes.data(), bytes.size()));
}

// The handler in the cleaner's order that owns a generation: 0 basic, 1 H/I,
// 2 J, 3 K.
int handlerOf(const std::string& generation)
{
    static const std::map<std::string, int> kHandlers = {{"basic", 0}, {"h", 1}, {"i", 1}, {"j", 2}, {"k", 3}};
    const auto found = kHandlers.find(generation);
    return found == kHandlers.end() ? -1 : found->second;
}

using GoldenSet = VariantArea;

} // namespace

// A layout the factory knows and the set lacks (or the other way round)
// means the set was not made again after the tables changed.
TEST_F(GoldenSet, HoldsOneSampleOfEveryGenerationAndLayout)
{
    std::vector<std::string> expected, present;
    for (const factory::Generation g : {factory::Generation::Basic, factory::Generation::H, factory::Generation::I,
                                        factory::Generation::K, factory::Generation::J}) {
        ASSERT_GT(factory::layoutCount(g), 0u);
        for (uint32_t layout = 1; layout <= factory::layoutCount(g); ++layout)
            expected.push_back(std::string(factory::generationName(g)) + " " + std::to_string(layout));
    }
    for (const GoldenRow& row : goldenRows())
        present.push_back(row.generation + " " + std::to_string(row.layout));
    std::sort(expected.begin(), expected.end());
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, expected) << "run scripts/golden-set";
}

TEST_F(GoldenSet, EverySampleIsRestoredToItsRecordedHost)
{
    const std::vector<GoldenRow> rows = goldenRows();
    ASSERT_FALSE(rows.empty()) << "no golden set in " << kGoldenDir;
    for (const GoldenRow& row : rows) {
        SCOPED_TRACE(row.file);
        const std::vector<uint8_t> bytes = readGolden(row.file);
        ASSERT_EQ(sha256Of(bytes), row.sampleSha256) << "the committed sample itself changed";
        const std::wstring infected = put(std::wstring(row.file.begin(), row.file.end()), bytes);

        const int handler = handlerOf(row.generation);
        ASSERT_NE(handler, -1) << row.generation;
        ASSERT_EQ(claimant(infected), handler);
        IMorbaneVariant& claimed = *cleanerOrder_[static_cast<size_t>(handler)];
        const CleanResult r = clean(claimed, infected);
        EXPECT_TRUE(r.result);
        EXPECT_TRUE(r.hostRestored);
        EXPECT_TRUE(r.handled);

        const std::wstring hostName(row.hostName.begin(), row.hostName.end());
        const std::vector<uint8_t> host = bytesOf(sampleFile(hostName));
        EXPECT_EQ(host.size(), row.hostSize);
        EXPECT_EQ(sha256Of(host), row.hostSha256);
        const std::optional<report::RestoredHostInfo> info = claimed.restoredHost();
        ASSERT_TRUE(info.has_value());
        EXPECT_EQ(info->size, row.hostSize);
        EXPECT_EQ(info->sha256, row.hostSha256);
        EXPECT_EQ(bytesOf(infected), bytes) << "the infected file is left alone";
    }
}
