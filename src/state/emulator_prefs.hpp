// How the emulator runs and how its screen is streamed: the `emulator` member
// of prefs.json, the argument of set_emulator_prefs and the recommendation of
// emulator_options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace orvane {

namespace json {
class Reader;
class Writer;
}  // namespace json

// Each value set is stored as its position and written and read by its name.
enum class AndroidImage : std::uint8_t { android_34, android_35, android_30 };
enum class GpuMode : std::uint8_t { auto_, host, angle_indirect, swiftshader_indirect };
enum class RenderPipeline : std::uint8_t { direct, scrcpy };
enum class DisplayPreset : std::uint8_t { compact, balanced, sharp };
enum class StreamPreset : std::uint8_t { saver, balanced, high };

struct EmulatorPrefs {
    std::uint8_t cpu_cores = 2;   // default_emulator_prefs() asks processor_count()
    std::uint16_t memory_mib = 2560;
    AndroidImage image = AndroidImage::android_34;
    GpuMode gpu_mode = GpuMode::auto_;
    RenderPipeline render_pipeline = RenderPipeline::direct;
    DisplayPreset display_preset = DisplayPreset::balanced;
    StreamPreset stream_preset = StreamPreset::balanced;
    bool quick_boot = true;
    std::optional<std::string> custom_kernel;
    friend bool operator==(const EmulatorPrefs&, const EmulatorPrefs&) = default;
};

// Logical processors as the system reports them; 2 when it reports none.
std::uint32_t processor_count();
// The defaults, with cpu_cores = min(2, processor_count()) asked now.
EmulatorPrefs default_emulator_prefs();
// The defaults for a machine with `processors` logical processors.
EmulatorPrefs default_emulator_prefs(std::uint32_t processors);

// Name readers and writers of the value sets (exact, case-sensitive).
std::string_view name_of(AndroidImage v);
std::string_view name_of(GpuMode v);
std::string_view name_of(RenderPipeline v);
std::string_view name_of(DisplayPreset v);
std::string_view name_of(StreamPreset v);
std::optional<AndroidImage> android_image_from_name(std::string_view name);
std::optional<GpuMode> gpu_mode_from_name(std::string_view name);
std::optional<RenderPipeline> render_pipeline_from_name(std::string_view name);
std::optional<DisplayPreset> display_preset_from_name(std::string_view name);
std::optional<StreamPreset> stream_preset_from_name(std::string_view name);

// The virtual device of an image: "AndroidOrvane_API34" etc.
std::string_view avd_name_of(AndroidImage v);

// Reads the value the reader is placed at (object or array form); missing
// fields take their defaults. The error is the reader's message.
Result<EmulatorPrefs> read_emulator_prefs(json::Reader& reader);
// The same rules for an already parsed value (command arguments).
Result<EmulatorPrefs> read_emulator_prefs_value(const nlohmann::json& value);
// Writes `"name":{...}` into the object being written.
void write_emulator_prefs(json::Writer& out, std::string_view name, const EmulatorPrefs& prefs);
// The compact object alone.
std::string emulator_prefs_to_json(const EmulatorPrefs& prefs);

}  // namespace orvane
