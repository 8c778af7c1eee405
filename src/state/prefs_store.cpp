#include "state/prefs_store.hpp"

#include <limits>
#include <thread>

#include "json/json_record.hpp"
#include "state/shared_state.hpp"
#include "state/shortcut_bindings.hpp"

namespace orvane {

namespace {

constexpr std::string_view kPrefsFile = "prefs.json";
constexpr std::string_view kTempFile = "prefs.tmp";
constexpr std::string_view kBadFile = "prefs.json.bad";
constexpr int kRenameAttempts = 3;
// Pauses fall only between attempts, so three failed renames add 2 x 15 = 30 ms to a save.
constexpr std::chrono::milliseconds kRenamePause{15};

// The limit of 255 is what makes the narrowing cast lossless: 256 is refused by the reader instead
// of wrapping to 0.
Status read_u8(json::Reader& r, std::uint8_t& out) {
    auto v = r.read_unsigned(255, "u8");
    if (!v) return err(std::move(v).error());
    out = static_cast<std::uint8_t>(*v);
    return {};
}

Status read_flag(json::Reader& r, bool& out) {
    auto v = r.read_bool("a boolean");
    if (!v) return err(std::move(v).error());
    out = *v;
    return {};
}

// Null clears the bounds; otherwise exactly four integers are read by position as x, y, width,
// height. The values collect in a local array, so a failure part-way leaves `out` as it was.
Status read_bounds(json::Reader& r, std::optional<Bounds>& out) {
    if (r.read_null()) {
        out.reset();
        return {};
    }
    if (!r.begin_array()) return err(r.invalid_type("an array of four i32 or null"));
    std::int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        // Looking for the end before each read lets a short array be reported by its length:
        // [10,20] stops at i = 2 with "invalid length 2".
        if (r.peek() == json::TokenKind::end_array)
            return err("invalid length " + std::to_string(i) + ", expected 4 elements");
        auto n = r.read_signed(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                               "i32");
        if (!n) return err(std::move(n).error());
        v[i] = static_cast<std::int32_t>(*n);
    }
    if (!r.end_array()) return err("invalid length 5, expected 4 elements");
    out = Bounds{v[0], v[1], v[2], v[3]};
    return {};
}

}  // namespace

Prefs default_prefs() { return default_prefs(processor_count()); }

// A bare Prefs{} is not the full default record: the emulator settings depend on the processor
// count and the shortcuts come from their own table. The other fields take their member
// initialisers.
Prefs default_prefs(std::uint32_t processors) {
    Prefs p;
    p.emulator = default_emulator_prefs(processors);
    p.shortcuts = default_shortcut_bindings();
    return p;
}

Prefs clone_prefs(const Prefs& prefs) { return prefs; }

std::optional<Prefs> parse_prefs(std::string_view bytes) {
    auto prefs = read_prefs_text(bytes);
    if (!prefs) return std::nullopt;
    return std::move(*prefs);
}

Result<Prefs> read_prefs_text(std::string_view bytes) {
    Prefs p = default_prefs();
    const json::FieldReader fields[] = {
        {"opacity", [&](json::Reader& r) { return read_u8(r, p.opacity); }},
        {"pinned", [&](json::Reader& r) { return read_flag(r, p.pinned); }},
        {"auto_hide", [&](json::Reader& r) { return read_flag(r, p.auto_hide); }},
        {"bounds", [&](json::Reader& r) { return read_bounds(r, p.bounds); }},
        {"volume", [&](json::Reader& r) { return read_u8(r, p.volume); }},
        {"emulator",
         [&](json::Reader& r) -> Status {
             auto e = read_emulator_prefs(r);
             if (!e) return err(std::move(e).error());
             p.emulator = std::move(*e);
             return {};
         }},
        {"title_bar", [&](json::Reader& r) { return read_flag(r, p.title_bar); }},
        {"navigation", [&](json::Reader& r) { return read_flag(r, p.navigation); }},
        {"shortcuts",
         [&](json::Reader& r) -> Status {
             auto m = read_shortcut_bindings(r);
             if (!m) return err(std::move(m).error());
             p.shortcuts = std::move(*m);
             return {};
         }},
    };
    auto st = json::read_text(bytes, [&](json::Reader& r) { return json::read_record(r, "Prefs", fields); });
    if (!st) return err(std::move(st).error());
    return p;
}

Prefs load_prefs(const os::Path& data_root) {
    auto bytes = os::read_record_file(data_root / kPrefsFile);
    if (!bytes) return default_prefs();
    auto prefs = parse_prefs(*bytes);
    return prefs ? std::move(*prefs) : default_prefs();
}

std::string prefs_to_json(const Prefs& p) {
    json::Writer out;
    out.begin_object();
    out.key("opacity").unsigned_(p.opacity);
    out.key("pinned").boolean(p.pinned);
    out.key("auto_hide").boolean(p.auto_hide);
    out.key("bounds");
    // Written in the order read_bounds expects, for example [-8,0,400,800], or null when no bounds
    // are stored.
    if (p.bounds)
        out.begin_array()
            .signed_(p.bounds->x)
            .signed_(p.bounds->y)
            .signed_(p.bounds->width)
            .signed_(p.bounds->height)
            .end_array();
    else
        out.null();
    out.key("volume").unsigned_(p.volume);
    write_emulator_prefs(out, "emulator", p.emulator);
    out.key("title_bar").boolean(p.title_bar);
    out.key("navigation").boolean(p.navigation);
    out.key("shortcuts");
    write_shortcut_bindings(out, p.shortcuts);
    out.end_object();
    return out.take();
}

// Reading uses the same os::read_record_file as load_prefs, so a save judges the old file by the
// rule that loading applies.
PrefsFileOps real_prefs_file_ops() {
    return PrefsFileOps{
        [](const os::Path& p) { return os::read_record_file(p); },
        [](const os::Path& p, std::string_view bytes, bool flush) { return os::write_file(p, bytes, flush); },
        [](const os::Path& from, const os::Path& to) { return os::rename_file(from, to); },
        [](const os::Path& p) { return os::remove_file(p); },
        [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
    };
}

// Takes no lock and uses one fixed temporary name, so callers must not run two saves for the same
// data root at once.
Status save_prefs_to(const os::Path& data_root, const Prefs& prefs, const PrefsFileOps& ops) {
    const os::Path json_path = data_root / kPrefsFile;
    const os::Path tmp_path = data_root / kTempFile;
    const std::string text = prefs_to_json(prefs);

    // A prefs.json that load_prefs could not use (a hand edit gone wrong) is
    // kept before it is replaced, so its settings are not lost silently.
    if (auto old = ops.read_file(json_path); old && !parse_prefs(*old)) {
        // If the copy cannot be written, the save stops here with prefs.json still untouched.
        if (auto kept = ops.write_file(data_root / kBadFile, *old, true); !kept)
            return err(std::move(kept).error().text);
    } else if (!old && old.error().kind == os::ErrorKind::invalid_input) {
        // Not a file a record can be read from (oversized, a FIFO, a device):
        // moved aside whole rather than copied.
        if (auto kept = ops.rename_file(json_path, data_root / kBadFile); !kept)
            return err(std::move(kept).error().text);
    }

    // Flushed before the rename, so a power cut cannot leave an empty prefs.json.
    if (auto w = ops.write_file(tmp_path, text, true); !w) return err(std::move(w).error().text);

    // A rename can fail for a short while, for instance when another process has the file open on
    // Windows, hence the retries. The first success ends the save.
    for (int attempt = 1; attempt <= kRenameAttempts; ++attempt) {
        if (ops.rename_file(tmp_path, json_path)) return {};
        if (attempt < kRenameAttempts) ops.sleep(kRenamePause);
    }
    (void)ops.remove_file(tmp_path);
    // The last resort writes the same text directly, and only a failure here is reported; the
    // rename errors are dropped.
    if (auto w = ops.write_file(json_path, text, true); !w) return err(std::move(w).error().text);
    return {};
}

Status save_prefs(const Shared& shared, const Prefs& prefs) { return save_prefs_to(shared.data_root, prefs); }

}  // namespace orvane
