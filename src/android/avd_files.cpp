/*
 * Turns the emulator preferences into managed config.ini values and merges them into the device's
 * existing file, so foreign lines survive. write_avd_files makes the folder, reads, merges and
 * writes config.ini, then writes the pointer file that names the folder. Files whose content
 * already fits are left untouched, and the returned flag speaks of config.ini alone. Snapshot
 * removal is a separate call that the caller has to make.
 */
#include "android/avd_files.hpp"

#include "android/process_helpers.hpp"
#include "state/emulator_prefs.hpp"

namespace orvane {

namespace {

// Starting text for a device without a config.ini. The key is not among those avd_config returns,
// so a size the user sets later is kept.
constexpr std::string_view default_config = "disk.dataPartition.size=6G\n";

std::string with_suffix(std::string_view name, std::string_view suffix) {
    std::string s(name);
    s += suffix;
    return s;
}

// Replace through a temporary file beside the target, so a failed write never
// leaves a half-written file in place of the user's.
Result<void, std::string> replace_file(const os::Path& path, std::string_view text) {
    // The suffix is added to the whole name, config.ini becoming config.ini.tmp, which keeps the
    // temporary file in the same folder as its target.
    os::Path tmp = path;
    tmp += ".tmp";
    auto w = os::write_file_atomic(path, text, tmp);
    if (!w) {
        (void)os::remove_file(tmp);
        // The result of the cleanup is dropped so that the caller gets the write error, which is
        // the cause.
        return err(w.error().text);
    }
    return {};
}

}  // namespace

AvdConfig avd_config(const EmulatorPrefs& p) {
    struct Screen {
        int width, height, density;
    };
    // Any preset other than compact and sharp gets 720 by 1440 at density 320. All three sizes
    // keep the same 1:2 shape.
    Screen screen = p.display_preset == DisplayPreset::compact ? Screen{540, 1080, 240}
                    : p.display_preset == DisplayPreset::sharp ? Screen{1080, 2160, 440}
                                                               : Screen{720, 1440, 320};
    auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
    std::string image(name_of(p.image));
    return {
        {"AvdId", std::string(avd_name_of(p.image))},
        {"avd.ini.displayname", "Orvane"},
        {"abi.type", "x86_64"},
        {"hw.cpu.arch", "x86_64"},
        {"hw.cpu.ncore", std::to_string(p.cpu_cores)},
        {"hw.ramSize", std::to_string(p.memory_mib)},
        {"hw.lcd.width", std::to_string(screen.width)},
        {"hw.lcd.height", std::to_string(screen.height)},
        {"hw.lcd.density", std::to_string(screen.density)},
        {"hw.keyboard", "yes"},
        {"hw.gpu.enabled", "yes"},
        {"hw.gpu.mode", std::string(name_of(p.gpu_mode))},
        {"fastboot.forceFastBoot", yes_no(p.quick_boot)},
        {"fastboot.forceColdBoot", yes_no(!p.quick_boot)},
        {"firstboot.bootFromLocalSnapshot", yes_no(p.quick_boot)},
        {"firstboot.saveToLocalSnapshot", yes_no(p.quick_boot)},
        {"tag.id", "google_apis"},
        {"tag.display", "Google APIs"},
        {"image.sysdir.1", "system-images/" + image + "/google_apis/x86_64/"},
    };
}

os::Path avd_device_dir(const os::Path& avd_home, std::string_view device_name) {
    return avd_home / with_suffix(device_name, ".avd");
}

os::Path avd_pointer_file(const os::Path& avd_home, std::string_view device_name) {
    return avd_home / with_suffix(device_name, ".ini");
}

os::Path avd_snapshot_dir(const os::Path& avd_home, std::string_view device_name) {
    return avd_device_dir(avd_home, device_name) / "snapshots" / "default_boot";
}

// Walks the old lines in order, copies foreign ones, rewrites the first line of each managed key
// in place, and appends the managed keys that never appeared. Order in the file is therefore
// stable from one run to the next.
AvdMerge merge_avd_config(const std::optional<std::string>& existing, const AvdConfig& config) {
    // An existing but empty file is not a new device: it gets the managed keys without the default
    // line.
    std::string_view source = existing ? std::string_view(*existing) : default_config;
    std::vector<bool> seen(config.size(), false);
    AvdMerge m;
    auto managed = [&](std::string_view key) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < config.size(); ++i) {
            if (config[i].first == key) return static_cast<std::ptrdiff_t>(i);
        }
        return -1;
    };
    auto put = [&](std::string_view line) {
        m.text.append(line);
        m.text += '\n';
    };
    for (auto line : split_lines(source)) {
        // The split is at the first equals sign, so a value may contain more of them. A line
        // without one cannot carry a key and is copied.
        auto eq = line.find('=');
        if (eq == std::string_view::npos) {
            put(line);
            continue;
        }
        // Trimming lets "hw.ramSize = 2048" match its key, while "#hw.ramSize=2048" yields a key
        // that starts with "#" and stays as a foreign line.
        auto i = managed(trim_white_space(line.substr(0, eq)));
        if (i < 0) {
            put(line);
            continue;
        }
        const auto& [key, value] = config[static_cast<std::size_t>(i)];
        // A repeated managed key is dropped, leaving one line with the managed value, and this
        // counts as a change.
        if (seen[static_cast<std::size_t>(i)]) {
            m.changed = true;
            continue;
        }
        seen[static_cast<std::size_t>(i)] = true;
        // Only a different value counts. "hw.ramSize = 4096" with 4096 wanted becomes
        // "hw.ramSize=4096" in the text but leaves changed false, so spacing alone causes no
        // rewrite.
        if (trim_white_space(line.substr(eq + 1)) != value) m.changed = true;
        put(key + "=" + value);
    }
    for (std::size_t i = 0; i < config.size(); ++i) {
        if (seen[i]) continue;
        put(config[i].first + "=" + config[i].second);
        m.changed = true;
    }
    return m;
}

Result<bool> write_avd_files(const os::Path& avd_home, std::string_view device_name,
                             std::string_view image_id, const AvdConfig& config) {
    os::Path dir = avd_device_dir(avd_home, device_name);
    if (auto made = os::create_dirs(dir); !made) return err(made.error().text);

    // Only a missing file is a new device; any other read failure must not
    // end in the user's config.ini being replaced by a fresh one.
    os::Path config_path = dir / "config.ini";
    std::optional<std::string> existing;
    if (auto read = os::read_file(config_path)) {
        existing = std::move(*read);
    } else if (read.error().kind != os::ErrorKind::not_found) {
        return err(read.error().text);
    }

    AvdMerge merged = merge_avd_config(existing, config);
    // The second test creates the file even when the merge reports no change, as it can for a new
    // device with an empty config.
    if (merged.changed || !os::is_regular_file(config_path)) {
        if (auto w = replace_file(config_path, merged.text); !w) return err(std::move(w).error());
    }

    std::string pointer = "avd.ini.encoding=UTF-8\npath=" + os::path_text(dir) + "\ntarget=" +
                          std::string(image_id) + "\n";
    os::Path pointer_path = avd_pointer_file(avd_home, device_name);
    auto current = os::read_file(pointer_path);
    // This file is generated whole, so an unreadable one is treated like a differing one and
    // replaced; nothing in it needs merging.
    if (!current || *current != pointer) {
        if (auto w = replace_file(pointer_path, pointer); !w) return err(std::move(w).error());
    }
    return merged.changed;
}

Result<bool> write_avd_files(const os::Path& avd_home, const EmulatorPrefs& prefs) {
    return write_avd_files(avd_home, avd_name_of(prefs.image), name_of(prefs.image), avd_config(prefs));
}

void remove_boot_snapshot(const os::Path& avd_home, std::string_view device_name) {
    os::Path dir = avd_snapshot_dir(avd_home, device_name);
    if (os::file_attributes(dir)) (void)os::remove_tree(dir);
}

}  // namespace orvane
