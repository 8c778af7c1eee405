/*
 * Converts the emulator settings between the EmulatorPrefs record and JSON, and supplies their
 * defaults. Both readers go through read_from, which starts from the defaults and overwrites the
 * fields it finds; both writers go through write_object, which uses the same field names, so
 * written text can be read back. The value sets rest on name tables in which an enumerator's
 * number is its position. These tables serve the JSON reader, the writer and the name functions
 * alike.
 */
#include "state/emulator_prefs.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "json/json_record.hpp"
#include "platform/os.hpp"

namespace orvane {

namespace {

// The order must follow the enumerators of AndroidImage: 34, 35, 30. Changing one without the
// other compiles, but reads and writes the wrong image.
constexpr std::array<std::string_view, 3> kImageNames = {"android-34", "android-35", "android-30"};
// Runs parallel to kImageNames and is indexed by the same AndroidImage value.
constexpr std::array<std::string_view, 3> kAvdNames = {"AndroidOrvane_API34", "AndroidOrvane_API35",
                                                       "AndroidOrvane_API30"};
// The enumerator for "auto" is auto_, because auto is a C++ keyword; only the position ties the
// two together.
constexpr std::array<std::string_view, 4> kGpuNames = {"auto", "host", "angle_indirect",
                                                       "swiftshader_indirect"};
constexpr std::array<std::string_view, 2> kPipelineNames = {"direct", "scrcpy"};
constexpr std::array<std::string_view, 3> kDisplayNames = {"compact", "balanced", "sharp"};
constexpr std::array<std::string_view, 3> kStreamNames = {"saver", "balanced", "high"};

template <class E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view name) {
    // The position found is the enumerator's value: "scrcpy" is at 1 in kPipelineNames, which is
    // RenderPipeline::scrcpy. An unknown name gives none, not a default.
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<E>(it - names.begin());
}

template <class E, std::size_t N>
json::FieldReader variant_field(std::string_view field, std::string_view set,
                                const std::array<std::string_view, N>& names, E& target) {
    // The closure keeps references to the name table and the target, so both must outlive the
    // read. The tables have static storage, and the target is a member of the record local to
    // read_from.
    return {field, [set, &names, &target](json::Reader& r) -> Status {
                auto index = json::read_variant(r, set, names);
                if (!index) return err(std::move(index).error());
                target = static_cast<E>(*index);
                return {};
            }};
}

Result<EmulatorPrefs> read_from(json::Reader& reader) {
    // Every field starts at its default, so one missing from the input needs no handling of its
    // own.
    EmulatorPrefs p = default_emulator_prefs();
    const json::FieldReader fields[] = {
        {"cpu_cores",
         [&](json::Reader& r) -> Status {
             // The limit matches the field's type, so the narrowing cast below loses nothing;
             // memory_mib does the same with 65535.
             auto v = r.read_unsigned(255, "u8");
             if (!v) return err(std::move(v).error());
             p.cpu_cores = static_cast<std::uint8_t>(*v);
             return {};
         }},
        {"memory_mib",
         [&](json::Reader& r) -> Status {
             auto v = r.read_unsigned(65535, "u16");
             if (!v) return err(std::move(v).error());
             p.memory_mib = static_cast<std::uint16_t>(*v);
             return {};
         }},
        variant_field("image", "AndroidImage", kImageNames, p.image),
        variant_field("gpu_mode", "GpuMode", kGpuNames, p.gpu_mode),
        variant_field("render_pipeline", "RenderPipeline", kPipelineNames, p.render_pipeline),
        variant_field("display_preset", "DisplayPreset", kDisplayNames, p.display_preset),
        variant_field("stream_preset", "StreamPreset", kStreamNames, p.stream_preset),
        {"quick_boot",
         [&](json::Reader& r) -> Status {
             auto v = r.read_bool("a boolean");
             if (!v) return err(std::move(v).error());
             p.quick_boot = *v;
             return {};
         }},
        {"custom_kernel",
         [&](json::Reader& r) -> Status {
             // A null clears the path and is not an error, which matches what write_object writes
             // for an unset kernel.
             if (r.read_null()) {
                 p.custom_kernel.reset();
                 return {};
             }
             auto v = r.read_string("a string or null");
             if (!v) return err(std::move(v).error());
             p.custom_kernel = std::move(*v);
             return {};
         }},
    };
    // On an error the partly filled record is dropped, and the caller gets the message alone.
    if (auto st = json::read_record(reader, "EmulatorPrefs", fields); !st) return err(std::move(st).error());
    return p;
}

}  // namespace

std::uint32_t processor_count() {
    unsigned n = os::processor_count();
    // A count of 0 would otherwise make the default cpu_cores 0.
    return n == 0 ? 2u : n;
}

EmulatorPrefs default_emulator_prefs() { return default_emulator_prefs(processor_count()); }

EmulatorPrefs default_emulator_prefs(std::uint32_t processors) {
    EmulatorPrefs p;
    // The minimum is taken before narrowing: 1 processor gives 1 and 16 give 2, whereas casting
    // 256 first would give 0.
    p.cpu_cores = static_cast<std::uint8_t>(std::min<std::uint32_t>(2, processors));
    return p;
}

// These lookups have no bounds check, so the value must be one of the enumerators; a number cast
// from elsewhere has to be checked first.
std::string_view name_of(AndroidImage v) { return kImageNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(GpuMode v) { return kGpuNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(RenderPipeline v) { return kPipelineNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(DisplayPreset v) { return kDisplayNames[static_cast<std::size_t>(v)]; }
std::string_view name_of(StreamPreset v) { return kStreamNames[static_cast<std::size_t>(v)]; }
std::string_view avd_name_of(AndroidImage v) { return kAvdNames[static_cast<std::size_t>(v)]; }

std::optional<AndroidImage> android_image_from_name(std::string_view n) {
    return from_name<AndroidImage>(kImageNames, n);
}
std::optional<GpuMode> gpu_mode_from_name(std::string_view n) { return from_name<GpuMode>(kGpuNames, n); }
std::optional<RenderPipeline> render_pipeline_from_name(std::string_view n) {
    return from_name<RenderPipeline>(kPipelineNames, n);
}
std::optional<DisplayPreset> display_preset_from_name(std::string_view n) {
    return from_name<DisplayPreset>(kDisplayNames, n);
}
std::optional<StreamPreset> stream_preset_from_name(std::string_view n) {
    return from_name<StreamPreset>(kStreamNames, n);
}

Result<EmulatorPrefs> read_emulator_prefs(json::Reader& reader) { return read_from(reader); }

// For values that are already parsed; sharing read_from keeps command arguments and the
// preferences file under the same defaults and limits.
Result<EmulatorPrefs> read_emulator_prefs_value(const nlohmann::json& value) {
    auto reader = json::Reader::from_value(value);
    return read_from(reader);
}

namespace {

// The keys must stay equal to the field names in read_from, or saved settings would not be read
// back.
void write_object(json::Writer& out, const EmulatorPrefs& p) {
    out.begin_object();
    out.key("cpu_cores").unsigned_(p.cpu_cores);
    out.key("memory_mib").unsigned_(p.memory_mib);
    out.key("image").string(name_of(p.image));
    out.key("gpu_mode").string(name_of(p.gpu_mode));
    out.key("render_pipeline").string(name_of(p.render_pipeline));
    out.key("display_preset").string(name_of(p.display_preset));
    out.key("stream_preset").string(name_of(p.stream_preset));
    out.key("quick_boot").boolean(p.quick_boot);
    // The key is written even when no kernel is set, with null as its value, so the object has the
    // same members in every case.
    out.key("custom_kernel");
    if (p.custom_kernel)
        out.string(*p.custom_kernel);
    else
        out.null();
    out.end_object();
}

}  // namespace

// The writer must be inside an open object, since a key is written first.
void write_emulator_prefs(json::Writer& out, std::string_view name, const EmulatorPrefs& p) {
    out.key(name);
    write_object(out, p);
}

std::string emulator_prefs_to_json(const EmulatorPrefs& p) {
    json::Writer out;
    write_object(out, p);
    return out.take();
}

}  // namespace orvane
