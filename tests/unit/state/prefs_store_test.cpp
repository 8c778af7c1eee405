/*
 * Checks how preferences are turned into JSON, read back, loaded from a data root and saved there.
 * Texts and records are compared in both directions: prefs_to_json against exact bytes,
 * parse_prefs against expected records or a refusal. Loading and plain saving run on real
 * temporary folders, while the failure paths of save_prefs_to run against FakeFolder, an in-memory
 * set of file operations that logs its writes, renames, removals and sleeps. Together the saving
 * tests pin an order: an unreadable prefs.json is copied to prefs.json.bad first, then prefs.tmp
 * is written and renamed over prefs.json, with a direct write when the renames keep failing.
 */
#include "state/prefs_store.hpp"

#include <functional>
#include <map>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "state/shared_state.hpp"
#include "support/temp_folder.hpp"

namespace orvane {
namespace {

using namespace std::literals;
using testing::TempFolder;

// The exact text for default preferences with cpu_cores 2: no spaces, fields in a fixed order. The
// same order gives the positions when a file holds an array instead of an object, so moving a
// field changes both forms.
const std::string kDefaultsText2 =
    R"({"opacity":100,"pinned":true,"auto_hide":false,"bounds":null,"volume":100,"emulator":{"cpu_cores":2,)"
    R"("memory_mib":2560,"image":"android-34","gpu_mode":"auto","render_pipeline":"direct","display_preset":"balanced",)"
    R"("stream_preset":"balanced","quick_boot":true,"custom_kernel":null},"title_bar":true,"navigation":true,)"
    R"("shortcuts":{"visibility":{"key":"Ctrl+Alt+F1","enabled":true},"window_bars":{"key":"Ctrl+Alt+F2","enabled":true},)"
    R"("volume_down":{"key":"Ctrl+Alt+F4","enabled":true},"volume_up":{"key":"Ctrl+Alt+F5","enabled":true},)"
    R"("opacity_down":{"key":"Ctrl+Alt+F6","enabled":true},"opacity_up":{"key":"Ctrl+Alt+F7","enabled":true},)"
    R"("rotate":{"key":"Ctrl+Alt+F8","enabled":true},"swipe_prev":{"key":"Home","enabled":false},)"
    R"("swipe_next":{"key":"End","enabled":false},"quit":{"key":"Ctrl+Alt+F9","enabled":true}}})";

// Starts from default_prefs() without an argument, whose cpu_cores depends on the machine.
// Expected records built here therefore match parsed ones on a single-core host as well.
Prefs defaults_with(const std::function<void(Prefs&)>& change) {
    Prefs p = default_prefs();
    change(p);
    return p;
}

// The bindings that appear after reading a shortcuts object that does not mention them. An empty
// object thus yields these entries and not an empty map; other actions left out get no entry.
ShortcutMap swipe_and_quit_defaults() {
    return {{ShortcutAction::swipe_prev, {"Home", false}},
            {ShortcutAction::swipe_next, {"End", false}},
            {ShortcutAction::quit, {"Ctrl+Alt+F9", true}}};
}

// Asking for 8 processors still gives cpu_cores 2 and asking for 1 gives 1, so the default is
// capped at 2. Without an argument the cap applies to the real processor count.
TEST(PrefsStore, DefaultsWrittenByteForByte) {
    EXPECT_EQ(prefs_to_json(default_prefs(8)), kDefaultsText2);
    std::string one = kDefaultsText2;
    // The 13 is the length of "cpu_cores":2 with its quotes, so exactly that piece is swapped and
    // the rest of the text must stay identical.
    one.replace(one.find("\"cpu_cores\":2"), 13, "\"cpu_cores\":1");
    EXPECT_EQ(prefs_to_json(default_prefs(1)), one);
    EXPECT_EQ(default_prefs().emulator.cpu_cores, std::min<std::uint32_t>(2, processor_count()));
}

// One wrong value refuses the whole text instead of resetting one field. Fields that are absent
// take their defaults, and unknown keys are skipped.
TEST(PrefsStore, ReadsFileTextsOrFallsBackToDefaults) {
    struct Case {
        // A view with its own length, because one case carries a NUL byte after the closing brace
        // that a plain C string would cut off.
        std::string_view text;
        std::optional<Prefs> want;  // none: the whole file gives the defaults
    };
    // Numbers must be written as plain integers: 1e2 and 100.0 are refused although both equal
    // 100. Opacity 300 is refused while volume 250 is accepted. Bounds take the full 32-bit signed
    // range, so 2147483647 passes and 2147483648 does not. A repeated key is refused even when
    // both values agree. A null is accepted for bounds, but not for emulator or shortcuts.
    const Case cases[] = {
        {R"({"volume":50})", defaults_with([](Prefs& p) { p.volume = 50; })},
        {" \t\r\n{\"volume\":50}\r\n ", defaults_with([](Prefs& p) { p.volume = 50; })},
        {R"({"zoom":{"a":[1,2]},"volume":50,"other":null})", defaults_with([](Prefs& p) { p.volume = 50; })},
        {R"({"opacity":0,"volume":250})", defaults_with([](Prefs& p) {
             p.opacity = 0;  // taken as it stands
             p.volume = 250;
         })},
        {R"({"opacity":80,"opacity":80})", std::nullopt},
        {R"({"opacity":300})", std::nullopt},
        {R"({"opacity":-1})", std::nullopt},
        {R"({"opacity":50.5})", std::nullopt},
        {R"({"opacity":1e2})", std::nullopt},
        {R"({"opacity":100.0})", std::nullopt},
        {R"({"pinned":1})", std::nullopt},
        {R"({"pinned":"true"})", std::nullopt},
        {R"({"bounds":[-10,-20,300,600]})", defaults_with([](Prefs& p) { p.bounds = Bounds{-10, -20, 300, 600}; })},
        {R"({"bounds":[-2147483648,0,2147483647,1]})",
         defaults_with([](Prefs& p) { p.bounds = Bounds{INT32_MIN, 0, INT32_MAX, 1}; })},
        {R"({"bounds":null})", default_prefs()},
        {R"({"bounds":[1,2,3]})", std::nullopt},
        {R"({"bounds":[1,2,3,4,5]})", std::nullopt},
        {R"({"bounds":[1,2,3,2147483648]})", std::nullopt},
        {R"({"bounds":[1,2,3,4.5]})", std::nullopt},
        {R"({"bounds":{"x":1}})", std::nullopt},
        {R"({"emulator":null})", std::nullopt},
        {R"({"shortcuts":null})", std::nullopt},
        {R"({"emulator":{"gpu_mode":{"host":null}}})",
         defaults_with([](Prefs& p) { p.emulator.gpu_mode = GpuMode::host; })},
        {R"({"emulator":{"gpu_mode":"Host"}})", std::nullopt},
        {R"({"emulator":[4,4096,"android-35","auto","direct","balanced","balanced",true,null,1]})", std::nullopt},
        {R"([80,false,true])", defaults_with([](Prefs& p) {
             // In array form the values are matched by position: opacity, pinned, auto_hide and so
             // on. A shorter array leaves the remaining fields at their defaults; a tenth element
             // is refused.
             p.opacity = 80;
             p.pinned = false;
             p.auto_hide = true;
         })},
        {"[]", default_prefs()},
        {R"([100,true,false,null,100,{},true,false])", defaults_with([](Prefs& p) { p.navigation = false; })},
        {R"([100,true,false,null,100,{},true,true,{}])",
         defaults_with([](Prefs& p) { p.shortcuts = swipe_and_quit_defaults(); })},
        {R"([100,true,false,null,100,{},true,true,{},0])", std::nullopt},
        {R"({"volume":50}{"volume":60})", std::nullopt},
        {R"({"volume":50} x)", std::nullopt},
        {R"({"volume":50})" "\x00"sv, std::nullopt},
        {"\xEF\xBB\xBF{\"volume\":50}", std::nullopt},
        {"\xC2\xA0{\"volume\":50}", std::nullopt},  // only ASCII white space may lead
        {"", std::nullopt},
        {" \n ", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        // shortcuts are read as a whole: a missing action stays unbound.
        {R"({"shortcuts":{"visibility":"Ctrl+Alt+F1"}})", defaults_with([](Prefs& p) {
             p.shortcuts = swipe_and_quit_defaults();
             p.shortcuts[ShortcutAction::visibility] = {"Ctrl+Alt+F1", true};
         })},
        // Older binding forms.
        {R"({"shortcuts":{"title_bar":"Ctrl+Alt+F2","navigation":"Ctrl+Alt+F3","rotate":{"key":"F7"},)"
         R"("opacity_up":["Ctrl+Shift+O",false]}})",
         defaults_with([](Prefs& p) {
             // The keys title_bar and navigation do not become entries of their own. The result
             // has one window_bars binding with the title_bar key, Ctrl+Alt+F2, and Ctrl+Alt+F3 is
             // dropped.
             p.shortcuts = swipe_and_quit_defaults();
             p.shortcuts[ShortcutAction::window_bars] = {"Ctrl+Alt+F2", true};
             // An object without "enabled" counts as enabled, as a bare string does. The array
             // form carries the flag in second place, which is why opacity_up below ends up
             // disabled.
             p.shortcuts[ShortcutAction::rotate] = {"F7", true};
             p.shortcuts[ShortcutAction::opacity_up] = {"Ctrl+Shift+O", false};
         })},
        {R"({"shortcuts":{"zoom":"Ctrl+Alt+Z"}})", std::nullopt},
        {R"({"shortcuts":{"rotate":["F7",false,1]}})", std::nullopt},
        {R"({"shortcuts":{"rotate":5}})", std::nullopt},
        {R"({"shortcuts":[]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto got = parse_prefs(c.text);
        if (c.want) {
            // Must stop the test here on failure, since the next line dereferences the result.
            ASSERT_TRUE(got.has_value());
            EXPECT_EQ(*got, *c.want);
        } else {
            EXPECT_FALSE(got.has_value());
        }
    }
}

// A bounds array of the wrong length is refused by its own length check, not
// by whatever the record reader trips over next.
TEST(PrefsStore, BoundsOfTheWrongLengthNameTheLength) {
    // Seven elements report length 5, not 7, because the count stops at the first surplus element.
    // A null in fifth place gives the same message, so the surplus is judged by its position and
    // not by its type.
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {R"({"bounds":[]})", "invalid length 0, expected 4 elements"},
        {R"({"bounds":[1,2,3]})", "invalid length 3, expected 4 elements"},
        {R"({"bounds":[1,2,3,4,5]})", "invalid length 5, expected 4 elements"},
        {R"({"bounds":[1,2,3,4,5,6,7]})", "invalid length 5, expected 4 elements"},
        {R"({"volume":50,"bounds":[1,2,3,4,null]})", "invalid length 5, expected 4 elements"},
    };
    for (const auto& c : cases) {
        auto got = read_prefs_text(c.text);
        ASSERT_FALSE(got) << c.text;
        EXPECT_TRUE(got.error().find(c.error) != std::string::npos)
            << c.text << ": expected \"" << c.error << "\", got \"" << got.error() << "\"";
    }
}

// Loading reports no error to the caller: a missing file, a duplicate key and a folder in place of
// the file all come back as the default record.
TEST(PrefsStore, LoadFromTheDataRoot) {
    TempFolder dir;
    EXPECT_EQ(load_prefs(dir.path()), default_prefs());  // no file
    ASSERT_TRUE(os::write_file(dir / "prefs.json", R"({"volume":50})").ok());
    EXPECT_EQ(load_prefs(dir.path()).volume, 50);
    ASSERT_TRUE(os::write_file(dir / "prefs.json", R"({"volume":50,"volume":60})").ok());
    EXPECT_EQ(load_prefs(dir.path()), default_prefs());
    ASSERT_TRUE(os::create_dirs(dir / "folder" / "prefs.json").ok());
    EXPECT_EQ(load_prefs(dir / "folder"), default_prefs());  // unreadable: a folder
}

// Only a small regular file is a preferences file: a FIFO would hang the
// start, a link to an endless device would fill memory. Both start with the
// defaults, and the first save moves the odd file aside instead of reading it.
TEST(PrefsStore, SpecialFilesStartWithTheDefaults) {
    TempFolder dir;
    const os::Path prefs = dir / "prefs.json";
    // Volume 42 differs from the default 100, so the load after the save can tell the stored
    // record from another fallback to the defaults.
    const Prefs record = defaults_with([](Prefs& p) { p.volume = 42; });
    // Each call expects an odd prefs.json on entry and leaves a regular file holding the record.
    // It removes prefs.json.bad at the end so that a leftover copy cannot satisfy the next call's
    // check.
    auto check_special = [&](const char* what) {
        EXPECT_EQ(load_prefs(dir.path()), default_prefs()) << what;
        ASSERT_TRUE(save_prefs_to(dir.path(), record).ok()) << what;
        EXPECT_EQ(load_prefs(dir.path()), record) << what;
        EXPECT_TRUE(os::exists(dir / "prefs.json.bad")) << what;
        (void)os::remove_file(dir / "prefs.json.bad");
    };

    // One byte over the limit for record files, the smallest size that counts as too large.
    ASSERT_TRUE(os::write_file(prefs, std::string(os::kRecordFileLimit + 1, ' ')).ok());
    check_special("oversized");

    std::error_code ec;
    // The previous check left a regular file under this name, and a symbolic link cannot be
    // created over an existing entry.
    std::filesystem::remove(prefs, ec);
    std::filesystem::create_symlink("/dev/zero", prefs, ec);
    if (!ec) check_special("link to /dev/zero");  // hosts without such links skip this
#ifndef _WIN32
    std::filesystem::remove(prefs, ec);
    // mkfifo also fails when the name is taken, hence the removal just before it.
    ASSERT_EQ(::mkfifo(prefs.c_str(), 0600), 0);
    check_special("fifo");
#endif
}

TEST(PrefsStore, StringsEscapedAsStored) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ctrl+Alt+\"", R"("Ctrl+Alt+\"")"},
        {"back\\slash", R"("back\\slash")"},
        {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
        {std::string("\x00\x1f\x7f", 3), "\"\\u0000\\u001f\x7f\""},
        {"快捷键 ⌘", "\"快捷键 ⌘\""},
    };
    for (const auto& [key, written] : cases) {
        SCOPED_TRACE(written);
        Prefs p = default_prefs(2);
        p.shortcuts = {{ShortcutAction::rotate, {key, false}}};
        p.emulator.custom_kernel = key;
        const std::string text = prefs_to_json(p);
        // custom_kernel is the last emulator field, so the closing brace must follow its value
        // directly.
        EXPECT_NE(text.find("\"custom_kernel\":" + written + "}"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("shortcuts":{"rotate":{"key":)" + written + R"(,"enabled":false}}})"),
                  std::string::npos)
            << text;
        // Read back, the texts are the same.
        auto back = parse_prefs(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->emulator.custom_kernel, key);
        // Only rotate is compared, not the whole record: reading adds the swipe and quit bindings
        // that the written map did not have.
        EXPECT_EQ(back->shortcuts.at(ShortcutAction::rotate), (Binding{key, false}));
    }
}

TEST(PrefsStore, EmptyShortcutMapIsWrittenAsEmptyObject) {
    Prefs p = default_prefs(2);
    p.shortcuts.clear();
    p.bounds = Bounds{-5, 7, 400, 800};
    const std::string text = prefs_to_json(p);
    EXPECT_NE(text.find(R"("bounds":[-5,7,400,800])"), std::string::npos);
    // The text "shortcuts":{}} is 15 characters long, counting the brace that closes the whole
    // record, so this also checks that shortcuts come last.
    EXPECT_EQ(text.substr(text.size() - 15), R"("shortcuts":{}})");
}

// Values are unusual on purpose but must survive unchanged: opacity 0, volume 250, a negative x,
// and shortcut keys with odd spelling or a leading space. Neither loading nor saving may tidy them
// up.
TEST(PrefsStore, LoadSaveRoundTripChangesNothing) {
    Prefs p = default_prefs(2);
    p.opacity = 0;
    p.pinned = false;
    p.auto_hide = true;
    p.bounds = Bounds{-1920, 10, 405, 880};
    p.volume = 250;
    p.emulator = EmulatorPrefs{4, 4096, AndroidImage::android_35, GpuMode::host, RenderPipeline::scrcpy,
                               DisplayPreset::sharp, StreamPreset::saver, false, "C:\\内核\\k"};
    p.title_bar = false;
    // The swipe and quit bindings have to be present here. If one were left out, reading would add
    // it and the loaded record would differ from the written one.
    p.shortcuts = {{ShortcutAction::visibility, {"control+alt+KeyV", true}},
                   {ShortcutAction::swipe_prev, {"Home", false}},
                   {ShortcutAction::swipe_next, {"End", false}},
                   {ShortcutAction::quit, {" Ctrl+Alt+F9", false}}};
    for (const Prefs& record : {default_prefs(), p}) {
        TempFolder dir;
        const std::string text = prefs_to_json(record);
        ASSERT_TRUE(os::write_file(dir / "prefs.json", text).ok());
        Prefs loaded = load_prefs(dir.path());
        EXPECT_EQ(loaded, record);
        ASSERT_TRUE(save_prefs_to(dir.path(), loaded).ok());
        // Compares bytes, not records, so a load followed by a save may not even reorder or
        // reformat the file.
        EXPECT_EQ(*os::read_file(dir / "prefs.json"), text);
        EXPECT_FALSE(os::exists(dir / "prefs.tmp"));
        EXPECT_FALSE(os::exists(dir / "prefs.json.bad"));
    }
}

// Changes the copy in place through its map, its optional string and its optional bounds; shared
// storage in one of them would show up in the original.
TEST(PrefsStore, CloneIsIndependent) {
    Prefs a = default_prefs();
    a.bounds = Bounds{1, 2, 3, 4};
    a.emulator.custom_kernel = "k";
    Prefs b = clone_prefs(a);
    EXPECT_EQ(a, b);
    b.shortcuts.erase(ShortcutAction::quit);
    b.emulator.custom_kernel->append("2");
    b.bounds->x = 9;
    EXPECT_TRUE(a.shortcuts.contains(ShortcutAction::quit));
    EXPECT_EQ(a.emulator.custom_kernel, "k");
    EXPECT_EQ(a.bounds->x, 1);
}

// ------------------------------------------------------------ saving

// An in-memory folder whose operations fail on request and log what they do.
struct FakeFolder {
    // Contents by bare file name. The fields below are switches a test sets before saving, plus
    // the log it reads afterwards.
    std::map<std::string, std::string> files;
    bool tmp_write_fails = false;
    bool direct_write_fails = false;
    bool bad_write_fails = false;
    // How many of the coming renames fail. Each failure counts it down, so 2 means two failed
    // attempts and a third that works.
    int rename_failures = 0;
    std::vector<std::string> log;

    // Drops the folder part, so "root/prefs.json" and "prefs.json" are the same entry and log
    // lines stay short.
    static std::string name(const os::Path& p) { return os::path_text(p.filename()); }

    // The callbacks keep a pointer to this object, so it must outlive the save that uses them and
    // must not be moved meanwhile. They are listed in the order read, write, rename, remove,
    // sleep. Reads leave no log line.
    PrefsFileOps ops() {
        return PrefsFileOps{
            [this](const os::Path& p) -> os::OsResult<std::string> {
                auto it = files.find(name(p));
                if (it == files.end()) return err(os::make_error(os::ErrorKind::not_found, "no such file"));
                return it->second;
            },
            [this](const os::Path& p, std::string_view bytes, bool flush) -> os::OsResult<void> {
                // Logged before the failure check, so a failed attempt still appears in the log.
                log.push_back("write " + name(p) + (flush ? " flushed" : ""));
                if ((name(p) == "prefs.tmp" && tmp_write_fails) || (name(p) == "prefs.json" && direct_write_fails) ||
                    (name(p) == "prefs.json.bad" && bad_write_fails))
                    return err(os::make_error(os::ErrorKind::other, "disk full: " + name(p)));
                // Reached only when no fault is set for this name; a failed write leaves earlier
                // contents untouched.
                files[name(p)] = std::string(bytes);
                return {};
            },
            [this](const os::Path& from, const os::Path& to) -> os::OsResult<void> {
                log.push_back("rename " + name(from) + " " + name(to));
                if (rename_failures > 0) {
                    --rename_failures;
                    return err(os::make_error(os::ErrorKind::permission_denied, "in use"));
                }
                // Replaces an existing target and then drops the source, as a successful rename
                // over a file does.
                files[name(to)] = files[name(from)];
                files.erase(name(from));
                return {};
            },
            [this](const os::Path& p) -> os::OsResult<void> {
                log.push_back("remove " + name(p));
                files.erase(name(p));
                return {};
            },
            [this](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); },
        };
    }
};

TEST(SavePrefs, StepsUnderInjectedFaults) {
    const Prefs record = defaults_with([](Prefs& p) { p.volume = 42; });
    const std::string text = prefs_to_json(record);
    const std::string old = prefs_to_json(default_prefs());
    struct Case {
        std::string what;
        std::function<void(FakeFolder&)> setup;
        std::optional<std::string> error;  // none: success
        std::vector<std::string> log;
        std::string json_after;  // "old" or "new"
        bool tmp_left = false;
    };
    const std::vector<Case> cases = {
        {"all well", [](FakeFolder&) {}, std::nullopt,
         {"write prefs.tmp flushed", "rename prefs.tmp prefs.json"}, "new"},
        {"temp write fails", [](FakeFolder& f) { f.tmp_write_fails = true; }, "disk full: prefs.tmp",
         {"write prefs.tmp flushed"}, "old"},
        {"rename fails once", [](FakeFolder& f) { f.rename_failures = 1; }, std::nullopt,
         {"write prefs.tmp flushed", "rename prefs.tmp prefs.json", "sleep 15", "rename prefs.tmp prefs.json"},
         "new"},
        {"rename fails twice", [](FakeFolder& f) { f.rename_failures = 2; }, std::nullopt,
         {"write prefs.tmp flushed", "rename prefs.tmp prefs.json", "sleep 15", "rename prefs.tmp prefs.json",
          "sleep 15", "rename prefs.tmp prefs.json"},
         "new"},
        {"rename fails three times", [](FakeFolder& f) { f.rename_failures = 3; }, std::nullopt,
         {"write prefs.tmp flushed", "rename prefs.tmp prefs.json", "sleep 15", "rename prefs.tmp prefs.json",
          "sleep 15", "rename prefs.tmp prefs.json", "remove prefs.tmp", "write prefs.json flushed"},
         "new"},
        {"renames and the direct write fail",
         [](FakeFolder& f) {
             f.rename_failures = 3;
             f.direct_write_fails = true;
         },
         "disk full: prefs.json",
         {"write prefs.tmp flushed", "rename prefs.tmp prefs.json", "sleep 15", "rename prefs.tmp prefs.json",
          "sleep 15", "rename prefs.tmp prefs.json", "remove prefs.tmp", "write prefs.json flushed"},
         "old"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFolder f;
        // The earlier file is readable, so no copy to prefs.json.bad may appear in the log or
        // among the files.
        f.files["prefs.json"] = old;
        c.setup(f);
        auto st = save_prefs_to("root", record, f.ops());
        if (c.error) {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), *c.error);  // the system's text, nothing added
        } else {
            EXPECT_TRUE(st.ok()) << st.error();
        }
        EXPECT_EQ(f.log, c.log);
        EXPECT_EQ(f.files["prefs.json"], c.json_after == "new" ? text : old);
        EXPECT_EQ(f.files.contains("prefs.tmp"), c.error == "disk full: prefs.tmp" ? false : c.tmp_left);
        EXPECT_FALSE(f.files.contains("prefs.json.bad"));
    }
}

TEST(SavePrefs, UnreadableFileIsKeptBeforeTheFirstOverwrite) {
    const Prefs record = default_prefs();
    const std::string text = prefs_to_json(record);
    // Well-formed JSON, but opacity 300 is out of range. A file the reader refuses is kept just
    // like one with broken syntax.
    const std::string broken = R"({"volume":50,"opacity":300})";

    FakeFolder f;
    f.files["prefs.json"] = broken;
    ASSERT_TRUE(save_prefs_to("root", record, f.ops()).ok());
    EXPECT_EQ(f.files["prefs.json.bad"], broken);
    EXPECT_EQ(f.files["prefs.json"], text);
    // The first logged step must be the copy; made after the rename, it would hold the new text
    // and the user's file would be lost.
    EXPECT_EQ(f.log.front(), "write prefs.json.bad flushed");

    // The next save finds a good file and keeps the earlier copy as it is.
    f.log.clear();
    ASSERT_TRUE(save_prefs_to("root", defaults_with([](Prefs& p) { p.volume = 1; }), f.ops()).ok());
    EXPECT_EQ(f.files["prefs.json.bad"], broken);
    EXPECT_EQ(f.log.front(), "write prefs.tmp flushed");

    // When the copy cannot be written, nothing is overwritten.
    FakeFolder g;
    g.files["prefs.json"] = broken;
    g.bad_write_fails = true;
    auto st = save_prefs_to("root", record, g.ops());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "disk full: prefs.json.bad");
    EXPECT_EQ(g.files["prefs.json"], broken);
    // The log holds the failed copy and nothing else: the save gives up before it even writes
    // prefs.tmp.
    EXPECT_EQ(g.log, std::vector<std::string>{"write prefs.json.bad flushed"});
}

TEST(SavePrefs, OnTheRealFileSystem) {
    TempFolder dir;
    Shared shared(dir.path(), dir / "sdk", dir / "avd", os::LockFile{}, default_prefs());
    const Prefs record = defaults_with([](Prefs& p) { p.opacity = 55; });

    ASSERT_TRUE(save_prefs(shared, record).ok());  // no file yet
    EXPECT_EQ(*os::read_file(dir / "prefs.json"), prefs_to_json(record));
    EXPECT_FALSE(os::exists(dir / "prefs.tmp"));
    EXPECT_FALSE(os::exists(dir / "prefs.json.bad"));
    EXPECT_EQ(shared.prefs.get(), default_prefs());  // the caller stores it, not save_prefs

    // A byte order mark makes an otherwise valid file unreadable, and the copy must keep that mark
    // byte for byte.
    ASSERT_TRUE(os::write_file(dir / "prefs.json", "\xEF\xBB\xBF{}").ok());
    ASSERT_TRUE(save_prefs(shared, record).ok());
    EXPECT_EQ(*os::read_file(dir / "prefs.json.bad"), "\xEF\xBB\xBF{}");
    EXPECT_EQ(load_prefs(dir.path()), record);

    // A data root that is gone: the temp write fails with the system's text.
    TempFolder gone;
    // Never created, and save_prefs_to is expected to fail instead of creating the folder itself.
    const os::Path missing = gone / "missing";
    auto st = save_prefs_to(missing, record);
    ASSERT_FALSE(st.ok());
    EXPECT_NE(st.error().find("(os error"), std::string::npos) << st.error();
}

}  // namespace
}  // namespace orvane
