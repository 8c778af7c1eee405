// Choosing the data root: the rules on a scripted system, and the write probe
// on real folders.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "main/data_root.hpp"
#include "platform/os.hpp"
#include "unit/platform/os_test_support.hpp"

namespace orvane {
namespace {

using os::Path;
using os::path_from_utf8;

// The root of absolute paths on this host.
Path host_root() { return path_from_utf8(os::host().has_drive_letters ? "D:\\" : "/"); }

// `p({"Users", "ann"})` is `D:\Users\ann` on a host with drive letters and `/Users/ann` elsewhere,
// so one row serves both. The parts go through `path_from_utf8` because some of them are Chinese
// names held as UTF-8.
Path p(std::initializer_list<const char*> parts) {
    Path out = host_root();
    for (const char* part : parts) out /= path_from_utf8(part);
    return out;
}

// Answers for one row: which folders can be written, which have a short form.
struct FakeSystem {
    std::optional<Path> local_base;  // none: the folder cannot be resolved
    std::optional<Path> exe;         // none: the program path cannot be read
    // The sets and the map are keyed by text, so entries must be spelled as `os::path_text` gives
    // them, which is what `t()` is for.
    std::set<std::string> writable;  // path texts
    std::map<std::string, Path> short_names;
    std::set<std::string> creatable;  // path texts create_dirs accepts
    // Each folder that was probed, in call order; tests use it to show that nothing was probed at
    // all.
    std::vector<std::string> probed;

    // The callbacks hold `this`, so the fake must stay alive and must not move while the returned
    // system is in use. Call this on the object in its final place, not before copying it into a
    // row.
    DataRootSystem system() {
        DataRootSystem sys;
        sys.local_data_dir = [this]() -> os::OsResult<Path> {
            if (!local_base) return err(os::make_error(os::ErrorKind::not_found, "no local folder (os error 2)"));
            return *local_base;
        };
        sys.current_exe = [this]() -> os::OsResult<Path> {
            if (!exe) return err(os::make_error(os::ErrorKind::other, "unreadable (os error 5)"));
            return *exe;
        };
        sys.probe_writable_dir = [this](const Path& dir) {
            probed.push_back(os::path_text(dir));
            return writable.count(os::path_text(dir)) > 0;
        };
        // A path without an entry has no short form, which is how a volume without short names is
        // played.
        sys.short_path_name = [this](const Path& path) -> std::optional<Path> {
            auto it = short_names.find(os::path_text(path));
            if (it == short_names.end()) return std::nullopt;
            return it->second;
        };
        // Creation is refused unless the path is listed, so a row must name the folder it expects
        // to be created.
        sys.create_dirs = [this](const Path& path) -> os::OsResult<void> {
            if (creatable.count(os::path_text(path))) return {};
            return err(os::make_error(os::ErrorKind::permission_denied, "Access is denied. (os error 5)"));
        };
        sys.separator = os::host().path_separator;
        return sys;
    }
};

std::string t(const Path& path) { return os::path_text(path); }

TEST(ChooseDataRoot, Rules) {
    const Path ascii_local_base = p({"Users", "ann", "AppData", "Local"});
    const Path ascii_local = ascii_local_base / "app.orvane.desktop";
    const Path wide_local_base = p({"Users", "李雷", "AppData", "Local"});
    const Path wide_local = wide_local_base / "app.orvane.desktop";
    // Drive-letter text works the same on every host: the rule reads text.
    const Path drive_local_base = path_from_utf8("C:\\Users\\李雷\\AppData\\Local");
    const Path drive_local = drive_local_base / path_from_utf8("app.orvane.desktop");
    const Path drive_root = path_from_utf8("C:\\OrvaneData");

    const Path prog = p({"Apps", "Orvane", "orvane"});
    const Path prog_data = p({"Apps", "Orvane", "data"});
    const Path wide_prog = p({"应用", "奥凡", "orvane"});
    const Path wide_prog_data = p({"应用", "奥凡", "data"});
    const Path short_prog_data = p({"8D8B~1", "A1B2~1", "data"});

    struct Row {
        const char* name;
        FakeSystem sys;
        std::optional<Path> expected;  // none: an error
    };
    std::vector<Row> rows;
    auto row = [&](const char* name, FakeSystem sys, std::optional<Path> expected) {
        sys.creatable.insert(expected ? t(*expected) : std::string());
        rows.push_back({name, std::move(sys), std::move(expected)});
    };

    {
        FakeSystem s{ascii_local_base, prog, {t(prog_data)}, {}, {}, {}};
        row("writable program folder", s, prog_data);
    }
    {
        FakeSystem s{ascii_local_base, prog, {}, {}, {}, {}};
        row("program folder not writable (read-only medium)", s, ascii_local);
    }
    {
        FakeSystem s{ascii_local_base, std::nullopt, {}, {}, {}, {}};
        row("program path unreadable", s, ascii_local);
    }
    for (const char* build : {"debug", "release", "Release", "RELEASE"}) {
        Path exe = p({"src", "orvane", "Target", build, "orvane"});
        FakeSystem s{ascii_local_base, exe, {t(exe.parent_path() / "data")}, {}, {}, {}};
        row("development build folder", s, ascii_local);
    }
    {
        Path exe = p({"src", "orvane", "target", "debug", "deps", "x", "orvane"});
        FakeSystem s{ascii_local_base, exe, {t(exe.parent_path() / "data")}, {}, {}, {}};
        row("development test folder", s, ascii_local);
    }
    {
        Path exe = p({"src", "orvane", "target", "releases", "orvane"});
        Path beside = exe.parent_path() / "data";
        FakeSystem s{ascii_local_base, exe, {t(beside)}, {}, {}, {}};
        row("a folder named releases is no build folder", s, beside);
    }
    {
        FakeSystem s{ascii_local_base, wide_prog, {t(wide_prog_data)}, {{t(wide_prog_data), short_prog_data}}, {}, {}};
        row("non-ASCII program folder with an ASCII short form", s, short_prog_data);
    }
    {
        FakeSystem s{ascii_local_base, wide_prog, {t(wide_prog_data)}, {{t(wide_prog_data), p({"应~1", "data"})}}, {}, {}};
        row("short form that is not ASCII does not count", s, ascii_local);
    }
    {
        FakeSystem s{ascii_local_base, wide_prog, {t(wide_prog_data)}, {}, {}, {}};
        row("non-ASCII program folder without short form", s, ascii_local);
    }
    {
        Path short_local = p({"Users", "B6E5~1", "AppData", "Local", "APP~1.DES"});
        FakeSystem s{wide_local_base, prog, {t(wide_local)}, {{t(wide_local), short_local}}, {}, {}};
        row("non-ASCII user folder with a short form", s, short_local);
    }
    {
        Path short_local = p({"Users", "B6E5~1", "AppData", "Local", "APP~1.DES"});
        FakeSystem s{wide_local_base, prog, {}, {{t(wide_local), short_local}}, {}, {}};
        row("short form only once the local folder can be written", s, wide_local);
    }
    {
        FakeSystem s{drive_local_base, prog, {t(drive_local), t(drive_root)}, {}, {}, {}};
        row("no short names: the drive root", s, drive_root);
    }
    {
        FakeSystem s{drive_local_base, prog, {t(drive_local)}, {}, {}, {}};
        row("drive root not writable: the non-ASCII folder itself", s, drive_local);
    }
    {
        FakeSystem s{wide_local_base, prog, {t(wide_local)}, {}, {}, {}};
        row("no drive letter (Linux): the non-ASCII folder itself", s, wide_local);
    }
    // An ASCII path is used as it stands, whatever short name or drive root
    // the system would offer.
    {
        const Path ascii_drive_base = path_from_utf8("C:\\Users\\ann\\AppData\\Local");
        const Path ascii_drive_local = ascii_drive_base / path_from_utf8("app.orvane.desktop");
        FakeSystem s{ascii_drive_base, std::nullopt,
                     {t(ascii_drive_local), t(drive_root)},
                     {{t(ascii_drive_local), path_from_utf8("C:\\Users\\ann\\APPDAT~1\\Local\\APP~1.DES")}}, {}, {}};
        row("ASCII local folder with a short form and a writable drive root", s, ascii_drive_local);
    }
    {
        FakeSystem s{ascii_local_base, std::nullopt, {t(ascii_local)}, {{t(ascii_local), p({"Users", "ann", "APP~1.DES"})}}, {}, {}};
        row("ASCII local folder with a short form", s, ascii_local);
    }
    {
        FakeSystem s{ascii_local_base, prog, {t(prog_data)}, {{t(prog_data), p({"Apps", "ORVANE~1", "data"})}}, {}, {}};
        row("ASCII program folder with a short form", s, prog_data);
    }
    {
        FakeSystem s{std::nullopt, prog, {t(prog_data)}, {}, {}, {}};
        row("local folder unknown: error before anything else", s, std::nullopt);
    }
    {
        FakeSystem s{ascii_local_base, prog, {}, {}, {}, {}};
        rows.push_back({"data root cannot be created", s, std::nullopt});
    }

    for (auto& r : rows) {
        auto got = choose_data_root(r.sys.system());
        if (r.expected) {
            ASSERT_TRUE(got.ok()) << r.name << ": " << got.error();
            EXPECT_EQ(t(*got), t(*r.expected)) << r.name;
        } else {
            EXPECT_FALSE(got.ok()) << r.name << ": " << t(got.value_or(Path()));
        }
    }
}

TEST(ChooseDataRoot, LocalFolderErrorComesFirst) {
    FakeSystem s{std::nullopt, p({"Apps", "Orvane", "orvane"}), {}, {}, {}, {}};
    auto got = choose_data_root(s.system());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "no local folder (os error 2)");
    // The empty list proves the order: the error came before the first write probe, so no folder
    // was touched. The text of the error must arrive unchanged.
    EXPECT_TRUE(s.probed.empty());
}

TEST(DriveRootDataDir, OnlyDriveLetterPaths) {
    struct Case {
        const char* path;
        const char* expected;  // nullptr: none
    };
    // The letter comes out in upper case, and a `\\?\` prefix in front of it is looked through:
    // `\\?\e:\x` gives `E:\OrvaneData`. Network and device paths have no drive, even though they
    // begin with the same backslashes.
    const Case cases[] = {
        {"C:\\Users\\李\\AppData", "C:\\OrvaneData"},
        {"d:\\程序\\data", "D:\\OrvaneData"},
        {"\\\\?\\e:\\x", "E:\\OrvaneData"},
        {"\\\\server\\share\\x", nullptr},
        {"\\\\?\\UNC\\server\\share", nullptr},
        {"\\\\.\\device", nullptr},
        {"relative\\x", nullptr},
        {"/home/李/.local/share", nullptr},
    };
    for (const auto& c : cases) {
        // A fresh fake for each case keeps `probed` from carrying over. All three candidates are
        // writable, so only the form of the path decides the result.
        FakeSystem s;
        s.writable = {"C:\\OrvaneData", "D:\\OrvaneData", "E:\\OrvaneData"};
        auto sys = s.system();
        auto got = drive_root_data_dir(path_from_utf8(c.path), sys);
        if (c.expected) {
            ASSERT_TRUE(got.has_value()) << c.path;
            EXPECT_EQ(t(*got), c.expected) << c.path;
        } else {
            EXPECT_FALSE(got.has_value()) << c.path;
            // A path without a drive letter must be turned down by its text alone, before any
            // folder is probed.
            EXPECT_TRUE(s.probed.empty()) << c.path;
        }
    }
    FakeSystem s;  // nothing writable
    EXPECT_FALSE(drive_root_data_dir(path_from_utf8("C:\\x"), s.system()).has_value());
}

TEST(DevelopmentBuildDir, BothSeparators) {
    struct Case {
        const char* text;
        char sep;
        bool expected;
    };
    // `target` must be a whole part followed directly by `debug` or `release`, with anything
    // allowed below: `mytarget\release` fails and `target\debug\deps\more` passes. The text is
    // split at the given separator only, so a path with slashes does not match when the separator
    // is a backslash.
    const Case cases[] = {
        {"C:\\src\\app\\target\\debug", '\\', true},
        {"C:\\src\\app\\Target\\Release", '\\', true},
        {"C:\\src\\app\\TARGET\\DEBUG\\deps", '\\', true},
        {"C:\\src\\app\\target\\debug\\deps\\more", '\\', true},
        {"C:\\src\\app\\target\\releases", '\\', false},
        {"C:\\src\\app\\mytarget\\release", '\\', false},
        {"C:\\Program Files\\Orvane", '\\', false},
        {"/src/app/target/release", '/', true},
        {"/src/app/target/debug/deps/x", '/', true},
        {"/src/app/target/release", '\\', false},
        {"/opt/orvane", '/', false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_development_build_dir(c.text, c.sep), c.expected) << c.text;
}

TEST(ProbeWritableDir, RealFolders) {
    os::testing::ScratchDir dir("probe");
    // Neither level exists yet, so the probe has to create both before it can write.
    Path nested = dir / "a" / "数据";
    EXPECT_TRUE(probe_writable_dir(nested));
    EXPECT_TRUE(os::exists(nested));
    // The probe must clean up after itself: its file is gone, while the folder it made stays and
    // is empty.
    EXPECT_FALSE(os::exists(nested / ".write_probe"));
    EXPECT_TRUE(os::list_dir(nested)->empty());

    ASSERT_TRUE(os::write_file(dir / "file", "x").ok());
    EXPECT_FALSE(probe_writable_dir(dir / "file" / "sub"));  // a file is in the way
    // A folder that already bears the name of the probe file makes the write fail on real disks
    // without any change of permissions.
    ASSERT_TRUE(os::create_dirs(dir / "blocked" / ".write_probe").ok());
    EXPECT_FALSE(probe_writable_dir(dir / "blocked"));  // the probe cannot be written
}

TEST(AppLocalDataDir, IdentifierUnderTheLocalFolder) {
    // This runs on the real host functions and not on a fake, so the expected parent is asked of
    // the host as well and not written down as a fixed path.
    auto dir = app_local_data_dir(host_data_root_system());
    ASSERT_TRUE(dir.ok()) << dir.error();
    EXPECT_EQ(t(dir->filename()), "app.orvane.desktop");
    auto base = os::local_data_dir();
    ASSERT_TRUE(base.ok());
    EXPECT_EQ(t(dir->parent_path()), t(*base));
}

}  // namespace
}  // namespace orvane
