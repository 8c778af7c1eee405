// The config.ini merge as a table, and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>

#include "android/avd_files.hpp"
#include "fakes/fake_tool/fake_tools.hpp"

namespace orvane {
namespace {

using testing::TempDir;

// Managed keys shared by the merge table and the disk tests below. disk.dataPartition.size is not
// among them, so where that line shows up in a result it comes from the merge itself or from the
// existing text.
const AvdConfig small = {{"AvdId", "Dev"}, {"hw.ramSize", "2560"}, {"hw.keyboard", "yes"}};
// Expected text for a device with no config.ini yet: the 6G line first, then the managed keys in
// list order.
const std::string small_new = "disk.dataPartition.size=6G\nAvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n";

TEST(MergeAvdConfig, KeepsForeignLinesAndSetsManagedOnes) {
    struct Case {
        const char* name;
        // std::nullopt stands for no file and "" for a file without content. The first two rows
        // expect different text for them: an empty file does not count as a new device, so it gets
        // no 6G line.
        std::optional<std::string> existing;
        std::string text;
        // Tells whether the managed settings differ, not whether the bytes do. The spaced and CRLF
        // rows expect normalised text with changed false, so a caller must look at this flag
        // before writing or it would rewrite files over mere formatting. A dropped duplicate
        // counts as a change even though both lines hold 2560.
        bool changed;
    } cases[] = {
        {"new device", std::nullopt, small_new, true},
        {"empty file", "", "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", true},
        {"same again", small_new, small_new, false},
        {"spaces around an equal value", "AvdId=Dev\nhw.ramSize = 2560\nhw.keyboard=yes\n",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", false},
        {"value differs", "AvdId=Dev\nhw.ramSize = 4096\nhw.keyboard=yes\n",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", true},
        {"CRLF, nothing to change", "AvdId=Dev\r\nhw.ramSize=2560\r\nhw.keyboard=yes\r\n",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", false},
        {"CRLF with a change", "x=1\r\nAvdId=Old\r\nhw.ramSize=2560\r\nhw.keyboard=yes\r\n",
         "x=1\nAvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", true},
        {"duplicate keeps the first", "hw.ramSize=2560\nAvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n",
         "hw.ramSize=2560\nAvdId=Dev\nhw.keyboard=yes\n", true},
        {"foreign lines keep text and place",
         "# comment\n\ndisk.dataPartition.size=32G\nAvdId=Dev\n\n  odd line\nhw.ramSize=2560\nskin.name = x \nhw.keyboard=yes\n",
         "# comment\n\ndisk.dataPartition.size=32G\nAvdId=Dev\n\n  odd line\nhw.ramSize=2560\nskin.name = x \nhw.keyboard=yes\n",
         false},
        {"missing keys appended in order", "hw.keyboard=yes\n",
         "hw.keyboard=yes\nAvdId=Dev\nhw.ramSize=2560\n", true},
        {"keys are case-sensitive", "HW.RAMSIZE=1\nAvdId=Dev\nhw.keyboard=yes\n",
         "HW.RAMSIZE=1\nAvdId=Dev\nhw.keyboard=yes\nhw.ramSize=2560\n", true},
        {"Unicode space around the key", "\xC2\xA0" "AvdId\xE3\x80\x80=\tDev\nhw.ramSize=2560\nhw.keyboard=yes\n",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", false},
        {"value with an equal sign", "AvdId=Dev=2\nhw.ramSize=2560\nhw.keyboard=yes\n",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", true},
        {"no final line feed", "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes",
         "AvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", false},
        {"bytes that are not UTF-8 stay", "skin.path=C:\\\xCA\xD6\xBB\xFA\nAvdId=Dev\nhw.ramSize=1\nhw.keyboard=yes\n",
         "skin.path=C:\\\xCA\xD6\xBB\xFA\nAvdId=Dev\nhw.ramSize=2560\nhw.keyboard=yes\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto m = merge_avd_config(c.existing, small);
        EXPECT_EQ(m.text, c.text);
        EXPECT_EQ(m.changed, c.changed);
    }
}

// Gives each test its own temporary folder and the paths that belong to device Dev. The paths are
// built from dir in their initialisers, and members are initialised in declaration order, so dir
// has to stay first.
class AvdFiles : public ::testing::Test {
protected:
    TempDir dir;
    os::Path home = dir.path() / "avd";
    os::Path config = home / "Dev.avd" / "config.ini";
    os::Path pointer = home / "Dev.ini";

    // A file that cannot be read yields "<missing>", which then fails the text comparison in the
    // calling test and shows up in its message.
    std::string read(const os::Path& p) { return os::read_file(p).value_or("<missing>"); }
    // ASSERT_TRUE returns from the enclosing function, which must therefore return void. A failure
    // here marks the test as failed but does not stop the test body.
    void write(const os::Path& p, std::string_view text) { ASSERT_TRUE(os::write_file(p, text)); }
    // An old time stamp, to see whether a later call rewrote the file.
    void age(const os::Path& p) {
        std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }
    bool rewritten(const os::Path& p) {
        // age() sets the stamp 48 hours back and the limit here is one hour, so coarse file times
        // or a slow run cannot blur the answer.
        return std::filesystem::last_write_time(p) >
               std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    }
    std::string pointer_text() {
        return "avd.ini.encoding=UTF-8\npath=" + os::path_text(home / "Dev.avd") + "\ntarget=android-34\n";
    }
};

TEST_F(AvdFiles, NewDeviceThenNothingToDo) {
    auto first = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_TRUE(first) << first.error();
    // The result itself tells whether the call succeeded; the value inside tells whether
    // config.ini changed.
    EXPECT_TRUE(*first);
    EXPECT_EQ(read(config), small_new);
    EXPECT_EQ(read(pointer), pointer_text());

    age(config);
    age(pointer);
    auto again = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    EXPECT_FALSE(rewritten(config));
    EXPECT_FALSE(rewritten(pointer));
}

TEST_F(AvdFiles, UnchangedFileKeepsItsBytes) {
    ASSERT_TRUE(os::create_dirs(home / "Dev.avd"));
    // The merge would normalise both the spaces and the CRLF ends, yet no value differs, so the
    // file has to keep these exact bytes.
    std::string crlf = "AvdId = Dev\r\nhw.ramSize=2560\r\nhw.keyboard=yes\r\n";
    write(config, crlf);
    auto r = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_EQ(read(config), crlf);
}

TEST_F(AvdFiles, PointerToAnotherFolderIsReplaced) {
    ASSERT_TRUE(write_avd_files(home, "Dev", "android-34", small));
    write(pointer, "avd.ini.encoding=UTF-8\npath=D:\\elsewhere\\Dev.avd\ntarget=android-34\n");
    auto r = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_TRUE(r);
    // The flag stays false although the pointer is rewritten: it speaks for config.ini alone.
    EXPECT_FALSE(*r);
    EXPECT_EQ(read(pointer), pointer_text());
}

TEST_F(AvdFiles, UnreadableConfigFailsInsteadOfBeingReplaced) {
    // A folder where config.ini should be: it exists but cannot be read.
    ASSERT_TRUE(os::create_dirs(config / "inner"));
    auto r = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
    EXPECT_TRUE(os::file_attributes(config / "inner"));
    // No pointer after the failure shows that the call gives up on config.ini before it writes
    // Dev.ini.
    EXPECT_FALSE(os::exists(pointer));
}

TEST_F(AvdFiles, ConfigThatFailsToReadIsNotOverwritten) {
    // A link that points at itself: reading fails, but a rename would replace
    // it. Treating it as absent would silently put a fresh file in its place.
    ASSERT_TRUE(os::create_dirs(home / "Dev.avd"));
    std::error_code ec;
    // The target is relative to the link's own folder, so config.ini resolves to itself without
    // end. Creating links can need a special right, on Windows for one, hence the skip below
    // instead of a failure.
    std::filesystem::create_symlink("config.ini", config, ec);
    if (ec) GTEST_SKIP() << "no symbolic links here: " << ec.message();
    auto r = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("(os error"), std::string::npos) << r.error();
    EXPECT_TRUE(std::filesystem::is_symlink(config));
    EXPECT_FALSE(os::exists(config.string() + ".tmp"));
}

TEST_F(AvdFiles, FolderThatCannotBeMadeGivesItsError) {
    ASSERT_TRUE(os::create_dirs(dir.path()));
    // A plain file takes the name of the avd folder, so Dev.avd cannot be created below it.
    write(home, "a file, not a folder");
    auto r = write_avd_files(home, "Dev", "android-34", small);
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
}

TEST_F(AvdFiles, RemoveBootSnapshotTakesOnlyTheSnapshot) {
    remove_boot_snapshot(home, "Dev");  // nothing there: nothing happens
    auto snap = home / "Dev.avd" / "snapshots" / "default_boot";
    // Nested content makes the removal recursive. The sibling "other" and config.ini show that
    // what lies beside default_boot is left alone.
    ASSERT_TRUE(os::create_dirs(snap / "deep"));
    write(snap / "ram.bin", "x");
    write(snap / "deep" / "more", "y");
    write(home / "Dev.avd" / "snapshots" / "other", "z");
    write(config, "keep\n");
    remove_boot_snapshot(home, "Dev");
    EXPECT_FALSE(os::exists(snap));
    EXPECT_TRUE(os::exists(home / "Dev.avd" / "snapshots" / "other"));
    EXPECT_EQ(read(config), "keep\n");
}

}  // namespace
}  // namespace orvane
