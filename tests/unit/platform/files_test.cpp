// Files, folders, locations, environment and error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane::os {
namespace {

using testing::child_spec;
using testing::ScratchDir;

// The length check must come first: for a shorter s the unsigned subtraction would wrap to a huge
// position and substr would throw.
bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

TEST(Files, WriteReadAndAttributes) {
    ScratchDir dir;
    Path file = dir / "a.bin";
    // The length is given because a constructor taking only the literal would stop at the embedded
    // NUL and keep 10 bytes. All 15 are 4 + 2 + 4 up to there, then the NUL, "nul" and the line
    // feed.
    std::string bytes("line\r\nwith\0nul\n", 15);
    ASSERT_TRUE(write_file(file, bytes).ok());
    auto back = read_file(file);
    ASSERT_TRUE(back.ok()) << back.error().text;
    EXPECT_EQ(*back, bytes);  // no text-mode translation in either direction

    auto a = file_attributes(file);
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(a->is_regular);
    EXPECT_FALSE(a->is_dir);
    EXPECT_EQ(a->size, bytes.size());
    EXPECT_TRUE(os::is_regular_file(file));
    EXPECT_TRUE(os::exists(file));

    auto d = file_attributes(dir.path());
    ASSERT_TRUE(d.ok());
    EXPECT_TRUE(d->is_dir);
    EXPECT_FALSE(d->is_regular);
    EXPECT_FALSE(os::is_regular_file(dir.path()));

    // Writing again truncates.
    ASSERT_TRUE(write_file(file, "x", true).ok());
    // The 15 earlier bytes are gone; without truncation the file would hold "x" followed by 14 old
    // ones.
    EXPECT_EQ(read_file(file).value(), "x");
}

TEST(Files, MissingFileIsNotFoundWithSystemText) {
    ScratchDir dir;
    Path missing = dir / "nope.txt";
    auto r = read_file(missing);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, ErrorKind::not_found);
    EXPECT_NE(r.error().code, 0);
    // The number in the text must be the same as error().code, so code 2 has to end in " (os error
    // 2)".
    EXPECT_TRUE(ends_with(r.error().text, " (os error " + std::to_string(r.error().code) + ")")) << r.error().text;
    EXPECT_FALSE(os::exists(missing));
    EXPECT_FALSE(os::is_regular_file(missing));
    EXPECT_EQ(file_attributes(missing).error().kind, ErrorKind::not_found);
    EXPECT_EQ(remove_file(missing).error().kind, ErrorKind::not_found);
}

TEST(Files, ErrorTextIsTheSystemsMessageAndCode) {
    std::string t = error_text(2);  // ENOENT and ERROR_FILE_NOT_FOUND alike
    EXPECT_TRUE(ends_with(t, " (os error 2)")) << t;
    // Cuts off the 13 characters of the suffix, leaving the system's own message to be checked
    // alone.
    std::string message = t.substr(0, t.size() - std::string(" (os error 2)").size());
    EXPECT_FALSE(message.empty());
    // Windows system messages usually end in a line break, which would otherwise sit in the middle
    // of the text, before the suffix.
    EXPECT_EQ(message.find('\n'), std::string::npos) << "line end left in " << t;
    EXPECT_EQ(message.find('\r'), std::string::npos) << "line end left in " << t;
}

TEST(Files, AtomicWriteReplacesTheTargetAndConsumesTheTemporary) {
    ScratchDir dir;
    Path target = dir / "prefs.json";
    Path tmp = dir / "prefs.tmp";
    ASSERT_TRUE(write_file(target, "old").ok());
    auto r = write_file_atomic(target, "new", tmp);
    ASSERT_TRUE(r.ok()) << r.error().text;
    EXPECT_EQ(read_file(target).value(), "new");
    // On success nothing is left under the temporary name, so the same path can serve the second
    // write below.
    EXPECT_FALSE(os::exists(tmp));

    // Also when the target does not exist yet.
    Path fresh = dir / "fresh.json";
    ASSERT_TRUE(write_file_atomic(fresh, "first", tmp).ok());
    EXPECT_EQ(read_file(fresh).value(), "first");
}

TEST(Files, RenameReplacesAndCopyCopies) {
    ScratchDir dir;
    ASSERT_TRUE(write_file(dir / "a", "A").ok());
    ASSERT_TRUE(write_file(dir / "b", "B").ok());
    // The target already exists, and the rename must still succeed on each platform: "A" replaces
    // "B" and the old name disappears.
    ASSERT_TRUE(rename_file(dir / "a", dir / "b").ok());
    EXPECT_EQ(read_file(dir / "b").value(), "A");
    EXPECT_FALSE(os::exists(dir / "a"));
    ASSERT_TRUE(os::copy_file(dir / "b", dir / "c").ok());
    EXPECT_EQ(read_file(dir / "c").value(), "A");
    EXPECT_EQ(read_file(dir / "b").value(), "A");
}

TEST(Files, FoldersCreateListAndRemove) {
    ScratchDir dir;
    Path deep = dir / "one" / "two" / "three";
    ASSERT_TRUE(create_dirs(deep).ok());
    ASSERT_TRUE(create_dirs(deep).ok());  // existing folder is fine
    ASSERT_TRUE(write_file(deep / "f.txt", "1").ok());
    ASSERT_TRUE(write_file(dir / "one" / "g.txt", "2").ok());

    auto names = list_dir(dir / "one");
    ASSERT_TRUE(names.ok());
    // Folder listings come in no promised order, so they are sorted before comparing. The expected
    // names are bare and one level deep: f.txt, further down, must not appear.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"g.txt", "two"}));

    // A file in the way is an error, not success.
    EXPECT_FALSE(create_dirs(dir / "one" / "g.txt" / "sub").ok());

    ASSERT_TRUE(remove_tree(dir / "one").ok());
    EXPECT_FALSE(os::exists(dir / "one"));
    EXPECT_TRUE(remove_tree(dir / "one").ok());  // already gone
    // Everything was created below "one", so removing that tree must leave the scratch folder
    // itself present and empty.
    EXPECT_TRUE(list_dir(dir.path())->empty());
}

// A folder is removed although a tool still holds its log in it while the
// removal starts and ends a moment later: on Windows the deleted log stays in
// its folder, which reads as not empty, until the last handle to it is closed.
TEST(Files, FolderIsRemovedOnceAHeldFileIsLetGo) {
    ScratchDir dir;
    ASSERT_TRUE(create_dirs(dir / "staging" / "inner").ok());
    auto spec = child_spec({"sleep", "600000"}, Stdio::file);
    spec.output_file = dir / "staging" / "inner" / "tool.log";
    auto tool = Child::spawn(spec);
    ASSERT_TRUE(tool.ok()) << tool.error().text;
    ASSERT_TRUE(write_file(dir / "staging" / "other.txt", "x").ok());

    std::optional<OsResult<void>> removed;
    std::thread remover([&] { removed.emplace(remove_tree(dir / "staging")); });
    // The hold ends well within the time a removal waits for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(tool->kill().ok());
    remover.join();
    EXPECT_TRUE(removed->ok()) << removed->error().text;
    EXPECT_FALSE(os::exists(dir / "staging"));
    (void)tool->wait();
}

TEST(Files, NonAsciiNames) {
    ScratchDir dir;
    Path sub = dir / "数据 Ünï";
    ASSERT_TRUE(create_dirs(sub).ok());
    // On Windows a narrow string joined to a standard path is read in the active code page, not as
    // UTF-8, so the name is converted explicitly.
    Path file = sub / path_from_utf8("设置.json");
    ASSERT_TRUE(write_file(file, "ok").ok());
    EXPECT_EQ(read_file(file).value(), "ok");
    auto names = list_dir(sub);
    ASSERT_TRUE(names.ok());
    // Names come back as UTF-8, equal to the text the file was created with.
    EXPECT_EQ(*names, std::vector<std::string>{"设置.json"});
    EXPECT_FALSE(is_ascii(file));
    EXPECT_TRUE(is_ascii(dir.path()));
}

TEST(Locations, ProgramPathAndTempFolder) {
    auto exe = current_exe();
    ASSERT_TRUE(exe.ok()) << exe.error().text;
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_TRUE(os::is_regular_file(*exe));
    // Ties the test to the name of its own executable: renaming the test program means changing
    // this line. The suffix is ".exe" on Windows and empty on Linux.
    EXPECT_EQ(path_text(exe->filename()), "platform_os_test" + std::string(host().exe_suffix));
    auto t = file_attributes(temp_dir());
    ASSERT_TRUE(t.ok());
    EXPECT_TRUE(t->is_dir);
}

TEST(Locations, LocalDataFolderFollowsTheUsersSetting) {
    // LOCALAPPDATA on Windows, XDG_DATA_HOME on Linux.
    const char* var = host().has_drive_letters ? "LOCALAPPDATA" : "XDG_DATA_HOME";
    std::string value = host().has_drive_letters ? "C:\\Users\\测试\\AppData\\Local" : "/home/测试/.data";
    auto saved = env_var(var);
    set_env_var(var, value);
    auto dir = local_data_dir();
    // Restored before the assertions, because a failing ASSERT_TRUE returns from the test and
    // would leave the changed value for later tests in this process. A variable that was unset is
    // unset again, not left empty.
    if (saved) set_env_var(var, *saved); else unset_env_var(var);
    ASSERT_TRUE(dir.ok()) << dir.error().text;
    // The folder is the variable's value as it stands, with nothing of the program's own appended.
    EXPECT_EQ(path_text(*dir), value);
}

TEST(Locations, ShortPathNamesOnlyWhereTheHostHasThem) {
    ScratchDir dir;
    Path long_name = dir / "a rather long folder name 长";
    ASSERT_TRUE(create_dirs(long_name).ok());
    auto s = short_path_name(long_name);
    // Without short names the answer is empty even for an existing folder, and the remaining
    // checks do not apply.
    if (!host().has_short_paths) {
        EXPECT_FALSE(s.has_value());
        return;
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_TRUE(os::exists(*s));
    // A short name has at most 8 characters, a dot and 3 more: 8 + 1 + 3 = 12.
    EXPECT_LE(path_text(s->filename()).size(), 12u);
    EXPECT_FALSE(short_path_name(dir / "missing").has_value());
}

TEST(Environment, SetReadUnset) {
    const std::string name = "ORVANE_OS_TEST_VAR";
    // Clears a value the test may have inherited, so the first check starts from a known state.
    unset_env_var(name);
    EXPECT_FALSE(env_var(name).has_value());
    set_env_var(name, "värde 值");
    EXPECT_EQ(env_var(name).value_or(""), "värde 值");
    set_env_var(name, "");
    // Empty and unset must stay distinct. On Windows this takes care, since the C runtime's
    // _putenv_s deletes a variable that is given an empty value.
    ASSERT_TRUE(env_var(name).has_value());
    EXPECT_EQ(*env_var(name), "");
    unset_env_var(name);
    EXPECT_FALSE(env_var(name).has_value());
}

TEST(Host, TablesMatchTheHost) {
    const Host& h = host();
    // Drive letters stand for Windows here and their absence for Linux; each branch checks that
    // host's table.
    if (h.has_drive_letters) {
        EXPECT_EQ(h.manifest_platform, "windows-x64");
        EXPECT_EQ(h.exe_suffix, ".exe");
        for (const char* tool : {"curl", "tar", "certutil", "powershell", "optionalfeatures"}) {
            auto p = system_tool(tool);
            ASSERT_TRUE(p.has_value()) << tool;
            EXPECT_TRUE(p->is_absolute()) << tool;
            std::string text = path_text(*p);
            // Windows paths may spell the folder System32 or system32, so the text is lowered
            // first. The lambda takes unsigned char because tolower is undefined for negative
            // values.
            std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
            // Searches for the folder anywhere in the path rather than as the direct parent, since
            // powershell lives in a subfolder of System32.
            EXPECT_NE(text.find("\\system32\\"), std::string::npos) << text;
        }
        // A tool that belongs to the other host's list is not found here; the Linux branch checks
        // the same with certutil.
        EXPECT_FALSE(system_tool("sha1sum").has_value());
    } else {
        EXPECT_EQ(h.manifest_platform, "linux-x64");
        EXPECT_EQ(h.exe_suffix, "");
        for (const char* tool : {"curl", "bsdtar", "sha1sum"}) {
            auto p = system_tool(tool);
            ASSERT_TRUE(p.has_value()) << tool;
            EXPECT_TRUE(p->is_absolute()) << tool;
        }
        EXPECT_FALSE(system_tool("certutil").has_value());
    }
    // On both hosts an unknown name gives an empty result rather than a guessed path.
    EXPECT_FALSE(system_tool("no-such-tool").has_value());
    EXPECT_FALSE(emulator_discovery_dirs().empty());
}

}  // namespace
}  // namespace orvane::os
