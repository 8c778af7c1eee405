/*
 * Checks how the emulator settings record is read from JSON and written back. One table of inputs
 * runs through both the text reader and the reader for an already parsed value, so the two must
 * accept the same records and give errors with the same wording. The writer's output is compared
 * byte for byte and then read back, which shows that nothing is lost on the way. The remaining
 * tests pin the default core count and the names of the enum values.
 */
#include "state/emulator_prefs.hpp"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "json/json_record.hpp"
#include "platform/os.hpp"

namespace orvane {
namespace {

// A text the reader refuses and a record that does not fit both end as an error of the same
// Result, so a table row need not care at which stage it failed.
Result<EmulatorPrefs> read_text(std::string_view text) {
    auto r = json::Reader::from_text(text);
    if (!r) return err(std::move(r).error());
    return read_emulator_prefs(*r);
}

// Starts from the host's own defaults, as the readers do for fields they do not find, so rows also
// hold on a machine with one core.
EmulatorPrefs defaults_with(const std::function<void(EmulatorPrefs&)>& change) {
    EmulatorPrefs p = default_emulator_prefs();
    change(p);
    return p;
}

TEST(EmulatorPrefs, DefaultCoresFollowTheProcessorCount) {
    // A platform count of 0 is raised to 1, so the default of min(2, count) can never come out as
    // zero cores.
    EXPECT_EQ(processor_count(), std::max(1u, os::processor_count()));
    EXPECT_EQ(default_emulator_prefs().cpu_cores, std::min<std::uint32_t>(2, processor_count()));
    EXPECT_EQ(default_emulator_prefs(1).cpu_cores, 1);
    EXPECT_EQ(default_emulator_prefs(2).cpu_cores, 2);
    EXPECT_EQ(default_emulator_prefs(64).cpu_cores, 2);
}

// The same table is read from text and from an already parsed value.
struct ReadCase {
    std::string_view text;
    std::optional<EmulatorPrefs> want;  // none: the read fails
    // Searched for inside the message, so a row can give just the part that matters.
    std::string_view error = "";
    bool text_only = false;  // a parsed value cannot hold a repeated member
};

std::vector<ReadCase> read_cases() {
    using E = EmulatorPrefs;
    // An array is read by position and a short one leaves the later fields at their defaults, so
    // [4,4096] sets cores and memory only; ten elements against nine fields fail. Unknown members
    // are skipped with all they contain. An enum may also come as an object with the variant as
    // its one member and null as its value. Numbers must fit the field: 256 cores and 70000 MiB
    // are refused, not clipped.
    return {
        {"{}", default_emulator_prefs()},
        {"[]", default_emulator_prefs()},
        {R"({"cpu_cores":4})", defaults_with([](E& p) { p.cpu_cores = 4; })},
        {R"({"extra":{"deep":[1]},"quick_boot":false})", defaults_with([](E& p) { p.quick_boot = false; })},
        {R"({"gpu_mode":{"host":null}})", defaults_with([](E& p) { p.gpu_mode = GpuMode::host; })},
        {R"([4,4096])", defaults_with([](E& p) {
             p.cpu_cores = 4;
             p.memory_mib = 4096;
         })},
        {R"({"custom_kernel":""})", defaults_with([](E& p) { p.custom_kernel = ""; })},
        {R"({"custom_kernel":null})", default_emulator_prefs()},
        {R"({"custom_kernel":"C:\\k\\bzImage"})", defaults_with([](E& p) { p.custom_kernel = "C:\\k\\bzImage"; })},
        {R"(["cpu_cores_is_not_a_name"])", std::nullopt, "invalid type: string"},
        {R"([1,2048,"android-30","swiftshader_indirect","scrcpy","sharp","high",false,"k"])",
         EmulatorPrefs{1, 2048, AndroidImage::android_30, GpuMode::swiftshader_indirect, RenderPipeline::scrcpy,
                       DisplayPreset::sharp, StreamPreset::high, false, "k"}},
        {R"({"image":"android-35","render_pipeline":"scrcpy","display_preset":"compact","stream_preset":"saver"})",
         defaults_with([](E& p) {
             p.image = AndroidImage::android_35;
             p.render_pipeline = RenderPipeline::scrcpy;
             p.display_preset = DisplayPreset::compact;
             p.stream_preset = StreamPreset::saver;
         })},
        {R"([1,2048,"android-30","auto","direct","sharp","high",false,null,0])", std::nullopt, "invalid length 10"},
        {R"({"gpu_mode":"HOST"})", std::nullopt,
         "unknown variant `HOST`, expected one of `auto`, `host`, `angle_indirect`, `swiftshader_indirect`"},
        {R"({"image":"android-33"})", std::nullopt, "`android-34`, `android-35`, `android-30`"},
        {R"({"memory_mib":70000})", std::nullopt, "expected u16"},
        {R"({"cpu_cores":256})", std::nullopt, "expected u8"},
        {R"({"cpu_cores":2.5})", std::nullopt},
        {R"({"quick_boot":"true"})", std::nullopt},
        {R"({"cpu_cores":1,"cpu_cores":2})", std::nullopt, "duplicate field `cpu_cores`", true},
        {R"({"custom_kernel":5})", std::nullopt},
        {"null", std::nullopt, "struct EmulatorPrefs"},
        {R"("android-34")", std::nullopt, "struct EmulatorPrefs"},
    };
}

TEST(EmulatorPrefs, ReadsTextAndParsedValuesAlike) {
    for (const auto& c : read_cases()) {
        SCOPED_TRACE(c.text);
        std::vector<Result<EmulatorPrefs>> results{read_text(c.text)};
        // The library's parse throws on malformed text, so each row that is not text_only has to
        // be valid JSON.
        if (!c.text_only) results.push_back(read_emulator_prefs_value(nlohmann::json::parse(c.text)));
        for (auto* got = results.data(); got != results.data() + results.size(); ++got) {
            if (c.want) {
                // ASSERT leaves the test at once, so the dereference below is never reached with
                // an error inside.
                ASSERT_TRUE(got->ok()) << got->error();
                EXPECT_EQ(**got, *c.want);
            } else {
                ASSERT_FALSE(got->ok());
                EXPECT_NE(got->error().find(c.error), std::string::npos) << got->error();
            }
        }
    }
}

TEST(EmulatorPrefs, WritesCompactObjectInFieldOrder) {
    // The count of 2 is passed in so that the expected text does not depend on the host.
    EXPECT_EQ(emulator_prefs_to_json(default_emulator_prefs(2)),
              R"({"cpu_cores":2,"memory_mib":2560,"image":"android-34","gpu_mode":"auto","render_pipeline":"direct",)"
              R"("display_preset":"balanced","stream_preset":"balanced","quick_boot":true,"custom_kernel":null})");
    // 65535 is the largest value the 16-bit memory field takes. The path mixes a backslash, a line
    // feed, quotes and Chinese characters: the first three come out escaped, the last stay as
    // UTF-8.
    EmulatorPrefs p{8, 65535, AndroidImage::android_30, GpuMode::angle_indirect, RenderPipeline::scrcpy,
                    DisplayPreset::compact, StreamPreset::high, false, "D:\\内核\n\"x\""};
    EXPECT_EQ(emulator_prefs_to_json(p),
              R"({"cpu_cores":8,"memory_mib":65535,"image":"android-30","gpu_mode":"angle_indirect",)"
              R"("render_pipeline":"scrcpy","display_preset":"compact","stream_preset":"high","quick_boot":false,)"
              R"("custom_kernel":"D:\\内核\n\"x\""})");
    // As a member of an object being written.
    json::Writer w;
    // The caller opens and closes the surrounding object; write_emulator_prefs adds just the named
    // member between the two calls.
    w.begin_object();
    write_emulator_prefs(w, "recommended", p);
    w.end_object();
    EXPECT_EQ(w.text(), "{\"recommended\":" + emulator_prefs_to_json(p) + "}");
    // What is written reads back the same.
    EXPECT_EQ(*read_text(emulator_prefs_to_json(p)), p);
}

TEST(EmulatorPrefs, NamesOfEveryValueSet) {
    EXPECT_EQ(name_of(GpuMode::auto_), "auto");
    EXPECT_EQ(gpu_mode_from_name("swiftshader_indirect"), GpuMode::swiftshader_indirect);
    EXPECT_EQ(android_image_from_name("android-30"), AndroidImage::android_30);
    EXPECT_EQ(avd_name_of(AndroidImage::android_35), "AndroidOrvane_API35");
    // Lookup by name is case-sensitive: "direct" is the valid spelling, and "Direct" finds
    // nothing.
    EXPECT_EQ(render_pipeline_from_name("Direct"), std::nullopt);
    EXPECT_EQ(display_preset_from_name("sharp"), DisplayPreset::sharp);
    EXPECT_EQ(stream_preset_from_name("saver"), StreamPreset::saver);
    EXPECT_EQ(name_of(StreamPreset::balanced), "balanced");
}

}  // namespace
}  // namespace orvane
