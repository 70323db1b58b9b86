// morbane-offline on a real NTFS volume: an image made with mkntfs, mounted
// with ntfs-3g (FUSE, as root) in a folder of the test's own and unmounted
// at the end, also when the test fails. Every host comes back byte for byte
// carrying its infected file's security descriptor, every rewritten hive
// carries its old one's, an unflushed hive stays as it was, and a junction
// and a symbolic link on the volume are not followed.

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include "OfflineRun.h"
#include "testsupport/RequiredInput.h"

namespace fs = std::filesystem;

namespace {

using namespace offlinetest;

// ntfs-3g's name for the descriptor (the kernel's ntfs3 says system.ntfs_security).
constexpr const char* kDescriptor = "system.ntfs_acl";

void put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, uint16_t(v));
    put16(b, uint16_t(v >> 16));
}

// A SID S-1-<authority>-<subs...>.
std::vector<uint8_t> sid(uint8_t authority, const std::vector<uint32_t>& subs)
{
    std::vector<uint8_t> b = {1, uint8_t(subs.size()), 0, 0, 0, 0, 0, authority};
    for (uint32_t s : subs)
        put32(b, s);
    return b;
}

// A self-relative descriptor: owner Administrators, group SYSTEM, and a
// DACL giving read and execute to the user S-1-5-21-1-2-3-rid and full
// control to SYSTEM; each rid makes a descriptor of its own.
std::vector<uint8_t> descriptorFor(uint32_t rid)
{
    const std::vector<uint8_t> owner = sid(5, {32, 544});
    const std::vector<uint8_t> group = sid(5, {18});
    std::vector<uint8_t> aces;
    for (const auto& [mask, who] : {std::pair{0x1200A9u, sid(5, {21, 1, 2, 3, rid})}, {0x1F01FFu, sid(5, {18})}}) {
        aces.push_back(0); // ACCESS_ALLOWED
        aces.push_back(0);
        put16(aces, uint16_t(8 + who.size()));
        put32(aces, mask);
        aces.insert(aces.end(), who.begin(), who.end());
    }
    std::vector<uint8_t> d = {1, 0};
    put16(d, 0x8004); // self-relative, DACL present
    const uint32_t ownerAt = 20, groupAt = ownerAt + uint32_t(owner.size()), daclAt = groupAt + uint32_t(group.size());
    put32(d, ownerAt);
    put32(d, groupAt);
    put32(d, 0);
    put32(d, daclAt);
    d.insert(d.end(), owner.begin(), owner.end());
    d.insert(d.end(), group.begin(), group.end());
    d.push_back(2); // ACL revision
    d.push_back(0);
    put16(d, uint16_t(8 + aces.size()));
    put16(d, 2);
    put16(d, 0);
    d.insert(d.end(), aces.begin(), aces.end());
    return d;
}

std::optional<std::vector<uint8_t>> descriptorOf(const fs::path& path)
{
    std::vector<uint8_t> buffer(65536);
    const ssize_t size = ::getxattr(path.c_str(), kDescriptor, buffer.data(), buffer.size());
    if (size <= 0)
        return std::nullopt;
    buffer.resize(std::size_t(size));
    return buffer;
}

bool setDescriptor(const fs::path& path, const std::vector<uint8_t>& descriptor)
{
    return ::setxattr(path.c_str(), kDescriptor, descriptor.data(), descriptor.size(), 0) == 0;
}

// A junction (mount point reparse point) on the empty folder at path,
// leading to target ("C:\...").
bool makeJunction(const fs::path& path, const std::wstring& target)
{
    std::vector<uint8_t> names;
    auto addName = [&names](const std::wstring& name) {
        for (wchar_t c : name + L'\0')
            put16(names, uint16_t(c));
    };
    const std::wstring substitute = L"\\??\\" + target;
    addName(substitute);
    addName(target);
    std::vector<uint8_t> data;
    put16(data, 0);
    put16(data, uint16_t(substitute.size() * 2));
    put16(data, uint16_t(substitute.size() * 2 + 2));
    put16(data, uint16_t(target.size() * 2));
    data.insert(data.end(), names.begin(), names.end());
    std::vector<uint8_t> reparse;
    put32(reparse, 0xA0000003u); // IO_REPARSE_TAG_MOUNT_POINT
    put16(reparse, uint16_t(data.size()));
    put16(reparse, 0);
    reparse.insert(reparse.end(), data.begin(), data.end());
    std::error_code error;
    fs::create_directories(path, error);
    return !error && ::setxattr(path.c_str(), "system.ntfs_reparse_data", reparse.data(), reparse.size(), 0) == 0;
}

// An NTFS image file mounted with ntfs-3g; unmounted when the object goes.
class NtfsMount {
public:
    // Empty when it worked, else what failed.
    std::string mount(const fs::path& image, const fs::path& at)
    {
        if (::geteuid() != 0)
            return "not root";
        if (!fs::exists("/dev/fuse"))
            return "no /dev/fuse";
        std::error_code error;
        fs::create_directories(at, error);
        if (!commandOutput("truncate -s 64M '" + image.string() + "'"))
            return "truncate failed";
        if (!commandOutput("mkntfs -F -f -q '" + image.string() + "' 2>&1"))
            return "mkntfs failed (package ntfs-3g, scripts/setup)";
        image_ = image;
        return attach(at) ? "" : "ntfs-3g failed to mount the image";
    }
    // Mounted afresh: the kernel then forgets what it knew of the files (a
    // folder made a junction is a link only to a fresh mount).
    bool remount()
    {
        const fs::path at = at_;
        detach();
        return attach(at);
    }
    ~NtfsMount() { detach(); }

private:
    bool attach(const fs::path& at)
    {
        if (!commandOutput("ntfs-3g '" + image_.string() + "' '" + at.string() + "' 2>&1"))
            return false;
        at_ = at;
        return true;
    }
    void detach()
    {
        if (!at_.empty() && !commandOutput("umount '" + at_.string() + "' 2>&1"))
            commandOutput("fusermount -u '" + at_.string() + "' 2>&1");
        at_.clear();
    }

    fs::path image_;
    fs::path at_;
};

class NtfsVolume : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string problem = mount_.mount(dir_.path() / "ntfs.img", root_);
        MORBANE_REQUIRE_INPUT(problem.empty(), "no NTFS volume here: " << problem);
        ASSERT_TRUE(volume_.plant(root_, outside_));
        config_ = volume_.softwareHive.parent_path();
    }

    TempDir dir_;
    fs::path root_ = dir_.path() / "mnt";
    fs::path outside_ = dir_.path() / "outside";
    NtfsMount mount_;
    PlantedVolume volume_;
    fs::path config_;
    OfflineRunner runner_{dir_.path()};
};

TEST_F(NtfsVolume, CleaningKeepsEverySecurityDescriptorAndFollowsNoLink)
{
    // A descriptor of its own on every infected file and every hive.
    uint32_t rid = 1000;
    std::map<fs::path, std::vector<uint8_t>> descriptors;
    std::vector<fs::path> described;
    for (const Planted& p : volume_.files)
        described.push_back(root_ / p.folder / p.name);
    for (const fs::path& hive : {volume_.softwareHive, config_ / "SYSTEM", volume_.userHive})
        described.push_back(hive);
    for (const fs::path& path : described) {
        ASSERT_TRUE(setDescriptor(path, descriptorFor(rid++))) << path;
        const auto read = descriptorOf(path);
        ASSERT_TRUE(read) << path;
        descriptors[path] = *read;
    }
    // A junction in the profile to a folder the walks do not reach.
    const Planted& hidden = volume_.files.front();
    fs::create_directory(root_ / "Hidden");
    ASSERT_TRUE(factory::writeBytes(root_ / "Hidden/hidden.exe", hidden.sample.file));
    ASSERT_TRUE(makeJunction(root_ / "Users/alice/jump", L"C:\\Hidden"));
    ASSERT_TRUE(mount_.remount());
    ASSERT_TRUE(fs::is_symlink(root_ / "Users/alice/jump"));
    ASSERT_TRUE(fs::is_symlink(root_ / "Users/alice/Downloads/bait.exe"));
    const auto outsideBefore = snapshot(outside_);

    const auto before = snapshot(root_);
    const auto atimes = agedAccessTimes(root_);
    EXPECT_EQ(runner_.run(root_, ""), 10);
    EXPECT_EQ(accessTimes(atimes), atimes);
    EXPECT_EQ(snapshot(root_), before);

    EXPECT_EQ(runner_.run(root_, "--clean"), 0) << runner_.console();
    const std::string text = runner_.log();
    for (const Planted& p : volume_.files) {
        SCOPED_TRACE(p.folder + "/" + p.name);
        const fs::path folder = root_ / p.folder;
        const std::string stem = p.name.substr(0, p.name.rfind('.'));
        const std::vector<std::string> disarmed = namesLike(folder, stem + "-[0-9]{4,5}\\.exe\\.virus");
        ASSERT_EQ(disarmed.size(), 1u);
        EXPECT_FALSE(fs::exists(folder / p.name));
        const std::vector<uint8_t>& descriptor = descriptors[folder / p.name];
        EXPECT_EQ(descriptorOf(folder / disarmed[0]), descriptor);
        if (p.malwareOnly)
            continue;
        EXPECT_EQ(readBytes(folder / p.hostName), p.sample.restoredBytes);
        EXPECT_EQ(descriptorOf(folder / p.hostName), descriptor);
    }
    for (const fs::path& hive : {volume_.softwareHive, config_ / "SYSTEM", volume_.userHive}) {
        SCOPED_TRACE(hive);
        EXPECT_EQ(descriptorOf(hive), descriptors[hive]);
        EXPECT_TRUE(secondReader(hive)) << "reglookup reads the written hive";
        EXPECT_EQ(namesLike(hive.parent_path(), hive.filename().string() + "\\.morbane-backup-1").size(), 1u);
    }
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

    // Neither link was followed, and nothing they lead to changed.
    EXPECT_NE(text.find("Skipping a link (reparse point), not followed: '" + (root_ / "Users/alice/jump").string()),
              std::string::npos)
        << text;
    EXPECT_EQ(readBytes(root_ / "Hidden/hidden.exe"), hidden.sample.file);
    EXPECT_TRUE(fs::is_symlink(root_ / "Users/alice/jump"));
    EXPECT_TRUE(fs::is_symlink(root_ / "Users/alice/Downloads/bait.exe"));
    EXPECT_EQ(snapshot(outside_), outsideBefore);
}

TEST_F(NtfsVolume, AnUnflushedHiveStaysAsItWas)
{
    std::vector<uint8_t> software = readBytes(volume_.softwareHive);
    ++software[8]; // the secondary sequence number
    ASSERT_TRUE(factory::writeBytes(volume_.softwareHive, software));
    EXPECT_EQ(runner_.run(root_, "--clean"), 10);
    EXPECT_EQ(readBytes(volume_.softwareHive), software);
    EXPECT_NE(runner_.log().find("ERROR: Registry hive not written, Windows did not leave it consistent: '" +
                                 volume_.softwareHive.string()),
              std::string::npos);
    EXPECT_TRUE(namesLike(config_, "software\\.morbane-.*").empty());
}

} // namespace
