/*
 * Answers the page commands that report on the phone emulator, change its preferences and restart
 * it. The two reading commands look at the SDK folder and the machine and answer in JSON. The two
 * changing commands hold phone_state from the quitting check to the answer, let a decide function
 * pick the next state, then carry the choice out by saving, signalling the page or shutting the
 * stream down. An error answer leaves the state as it was.
 */
#include "main/emulator_commands.hpp"

#include <algorithm>
#include <mutex>

#include "android/emulator_process.hpp"
#include "android/phone_state.hpp"
#include "android/sdk_manifest.hpp"
#include "json/json_record.hpp"
#include "shell/answers.hpp"
#include "state/app_state.hpp"
#include "state/page_events.hpp"
#include "state/record_args.hpp"
#include "state/window_labels.hpp"

namespace orvane {

using shell::CommandCall;

namespace {

constexpr std::string_view kQuittingText = "奥凡正在退出。";
constexpr std::string_view kSdkNotReadyText = "请先准备安卓环境。";
constexpr std::uint32_t kMemoryOptions[] = {2560, 3072, 4096, 5120, 6144, 8192};

// Shuts the recorded stream socket down in both directions; it stays
// recorded, the display's clean-up clears it. A failure is ignored.
void shut_down_stream(Shared& shared) {
    auto stream = shared.stream_socket.lock();
    if (*stream) (void)(*stream)->shutdown();
}

bool answer_text(CommandCall& call, std::string_view text) {
    call.responder.resolve(shell::Json(std::string(text)));
    return true;
}

}  // namespace

std::string emulator_options_json(std::uint32_t processors, std::optional<std::uint64_t> installed_kib,
                                  const std::vector<AndroidImage>& installed_images) {
    // A processor count of 0 is treated as 1, so the recommended core count and the maximum below
    // are at least 1.
    const std::uint32_t n = std::max<std::uint32_t>(processors, 1);
    EmulatorPrefs recommended;
    // A quarter of the processors, held to 2 below twelve and to 4 at the top: 1 gives 1, 8 gives
    // 2, 12 gives 3, 32 gives 4.
    std::uint32_t cores = n < 12 ? 2 : n / 4;
    recommended.cpu_cores = static_cast<std::uint8_t>(std::min<std::uint32_t>({cores, n, 4}));
    // Dividing KiB by 4096 gives a quarter of the memory in MiB. 16 GiB is 16777216 KiB, so 4096;
    // 12 GiB gives 3072; 8 GiB gives 2048 and falls to the 2560 floor, as does an unknown size.
    const std::uint64_t quarter_mib = installed_kib.value_or(0) / 4096;
    recommended.memory_mib = quarter_mib >= 4096 ? 4096 : quarter_mib >= 3072 ? 3072 : 2560;
    recommended.image = AndroidImage::android_34;
    recommended.gpu_mode = GpuMode::auto_;
    recommended.render_pipeline = RenderPipeline::direct;
    recommended.display_preset = DisplayPreset::balanced;
    recommended.stream_preset = StreamPreset::balanced;
    recommended.quick_boot = true;
    recommended.custom_kernel.reset();

    json::Writer out;
    out.begin_object();
    out.key("max_cpu_cores").unsigned_(std::min<std::uint32_t>(n, 8));
    out.key("memory_options").begin_array();
    for (auto m : kMemoryOptions) out.unsigned_(m);
    out.end_array();
    write_emulator_prefs(out, "recommended", recommended);
    out.key("installed_images").begin_array();
    for (auto image : installed_images) out.string(name_of(image));
    out.end_array();
    out.end_object();
    return out.take();
}

bool command_runtime_info(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return shell::answer_error(call, shared.error());
    Shared& s = **shared;
    // The image is copied under a lock that ends with this statement, so the folder checks below
    // run without holding the preferences.
    const AndroidImage image = s.prefs.lock()->emulator.image;
    const bool ready = sdk_ready(s.sdk_root, image);
    const std::uint64_t bytes = total_download_bytes(missing_components(s.sdk_root, image));
    // The answer is an array of two, the ready flag and then the bytes still to download, so the
    // order matters to the page.
    call.responder.resolve_json(std::string("[") + (ready ? "true" : "false") + "," + std::to_string(bytes) + "]");
    return true;
}

bool command_emulator_options(CommandCall& call) {
    auto shared = shell::arg_state<Shared>(call, "s");
    if (!shared) return shell::answer_error(call, shared.error());
    InstalledImageCursor cursor{(*shared)->sdk_root, {sdk_images.begin(), sdk_images.end()}, 0};
    std::vector<AndroidImage> installed;
    while (auto image = next_installed_image(cursor)) installed.push_back(*image);
    auto memory = os::installed_memory_bytes();
    // Stays empty when the memory size cannot be read; the recommendation then uses the smallest
    // memory option.
    std::optional<std::uint64_t> kib;
    if (memory) kib = *memory / 1024;
    call.responder.resolve_json(emulator_options_json(processor_count(), kib, installed));
    return true;
}

bool command_set_emulator_prefs(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    auto incoming = read_emulator_prefs_arg(call, "emulator");
    if (!incoming) return shell::answer_error(call, incoming.error());
    // Normalising comes first, so the validation, the comparison and the saved copy all work on
    // the same values.
    EmulatorPrefs next = normalize_emulator_prefs(*incoming);
    if (auto invalid = validate_emulator_prefs(next)) return shell::answer_error(call, *invalid);

    Shared& shared = managed_state(call.app());
    // Taken before the quitting check and held to the end, so the state that the decision rests on
    // cannot change before the outcome is stored.
    auto state = shared.phone_state.lock();
    if (shared.quitting()) return shell::answer_error(call, kQuittingText);
    auto prefs = shared.prefs.lock();
    const PrefsChange change = compare_emulator_prefs(prefs->emulator, next);
    const PrefsOutcome outcome = decide_prefs_change(*state, change);
    if (change != PrefsChange::none) {
        // The change is made on a copy and saved first. If saving fails, the preferences in memory
        // and the phone state both keep their old values.
        Prefs copy = clone_prefs(*prefs);
        copy.emulator = next;
        if (auto saved = save_prefs(shared, copy); !saved) return shell::answer_error(call, saved.error());
        *prefs = std::move(copy);
    }
    *state = outcome.to;
    if (outcome.shut_down_stream) shut_down_stream(shared);
    return answer_text(call, outcome.answer);
}

bool command_restart_phone(CommandCall& call) {
    if (!shell::require_app(call)) return true;
    Shared& shared = managed_state(call.app());
    auto state = shared.phone_state.lock();
    if (shared.quitting()) return shell::answer_error(call, kQuittingText);

    // A stored stream is looked for in these two states; in the others the decision is told there
    // is none.
    bool stream_stored = false;
    if (*state == PhoneState::active || *state == PhoneState::reconnect_requested) {
        stream_stored = shared.stream_socket.lock()->has_value();
    }
    const RestartOutcome outcome = decide_restart_phone(*state, stream_stored);
    if (outcome.ask_page) {
        const AndroidImage image = shared.prefs.lock()->emulator.image;
        // Checked before the page is asked, so a missing SDK image leaves the phone state alone.
        if (!sdk_ready(shared.sdk_root, image)) return shell::answer_error(call, kSdkNotReadyText);
        // The state moves to restart_pending after the signal has gone out; a failed send
        // therefore does not leave it waiting for a page that was never asked.
        if (auto sent = call.app().emit_signal_to(kPhoneLabel, events::restart_phone); !sent) {
            return shell::answer_error(call, sent.error());
        }
        *state = PhoneState::restart_pending;
        return shell::answer_null(call);
    }
    if (outcome.error) return shell::answer_error(call, *outcome.error);
    *state = outcome.to;
    if (outcome.shut_down_stream) shut_down_stream(shared);
    return shell::answer_null(call);
}

}  // namespace orvane
