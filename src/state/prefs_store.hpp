// The user's preferences: the record, its defaults, prefs.json's exact form,
// loading at start-up and saving through prefs.tmp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"
#include "platform/result.hpp"
#include "state/emulator_prefs.hpp"
#include "state/shortcut_action.hpp"

namespace orvane {

struct Shared;

// Outer position and inner size of the phone window, physical pixels.
struct Bounds {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    friend bool operator==(const Bounds&, const Bounds&) = default;
};

// Field order is the key order of prefs.json.
struct Prefs {
    std::uint8_t opacity = 100;   // percent; the setters hold it within 1..100
    bool pinned = true;
    bool auto_hide = false;
    std::optional<Bounds> bounds;
    std::uint8_t volume = 100;    // percent; the setters hold it at 200 or below
    EmulatorPrefs emulator;
    bool title_bar = true;
    bool navigation = true;
    ShortcutMap shortcuts;
    friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The defaults; cpu_cores asks processor_count() now.
Prefs default_prefs();
// The defaults for a machine with `processors` logical processors.
Prefs default_prefs(std::uint32_t processors);
Prefs clone_prefs(const Prefs& prefs);

// Reads <data_root>/prefs.json; any problem gives default_prefs(). Never fails.
Prefs load_prefs(const os::Path& data_root);
// The same rules on the file's bytes; none when they do not form a valid record.
std::optional<Prefs> parse_prefs(std::string_view bytes);
// parse_prefs with the reader's error text.
Result<Prefs> read_prefs_text(std::string_view bytes);

// The stored form: compact, keys in field order.
std::string prefs_to_json(const Prefs& prefs);

// File operations save_prefs goes through; tests inject failures here.
struct PrefsFileOps {
    std::function<os::OsResult<std::string>(const os::Path&)> read_file;
    std::function<os::OsResult<void>(const os::Path&, std::string_view, bool flush)> write_file;
    std::function<os::OsResult<void>(const os::Path&, const os::Path&)> rename_file;
    std::function<os::OsResult<void>(const os::Path&)> remove_file;
    std::function<void(std::chrono::milliseconds)> sleep;
};
PrefsFileOps real_prefs_file_ops();

// Writes `prefs` as <data_root>/prefs.json through prefs.tmp (flushed before
// each rename); after three failed renames, writes prefs.json in place. A
// prefs.json that does not read as preferences is first kept as prefs.json.bad.
// Does not store the record into Shared. The error is the system's text for
// the failed write.
Status save_prefs(const Shared& shared, const Prefs& prefs);
Status save_prefs_to(const os::Path& data_root, const Prefs& prefs,
                     const PrefsFileOps& ops = real_prefs_file_ops());

}  // namespace orvane
