/*
 * Maps the current phone state and one event to a result value without side effects. A wish that
 * comes during a run is parked as `restart_requested` or `reconnect_requested` until
 * decide_after_run reads it; one that comes at rest is parked as `restart_pending` until
 * decide_start reads it. A restart outranks a reconnect.
 */
#include "android/phone_state.hpp"

namespace orvane {

namespace {
// A waiting request counts as running, so decide_start refuses and decide_prefs_change asks for a
// stream shutdown.
bool session_runs(PhoneState s) {
    return s == PhoneState::active || s == PhoneState::restart_requested || s == PhoneState::reconnect_requested;
}
}  // namespace

StartDecision decide_start(PhoneState current) {
    if (session_runs(current)) return {.refused = true};
    return {.refused = false, .restart = current == PhoneState::restart_pending};
}

AfterRun decide_after_run(PhoneState current, bool quitting) {
    // Tested first, so quitting drops a waiting restart or reconnect.
    if (quitting) return AfterRun::finish;
    if (current == PhoneState::restart_requested) return AfterRun::restart;
    if (current == PhoneState::reconnect_requested) return AfterRun::reconnect;
    return AfterRun::finish;
}

PrefsChange compare_emulator_prefs(const EmulatorPrefs& a, const EmulatorPrefs& b) {
    // One difference here is enough for a restart, even when stream_preset differs too.
    bool restart = a.cpu_cores != b.cpu_cores || a.memory_mib != b.memory_mib || a.image != b.image ||
                   a.quick_boot != b.quick_boot || a.gpu_mode != b.gpu_mode ||
                   a.render_pipeline != b.render_pipeline || a.display_preset != b.display_preset ||
                   a.custom_kernel != b.custom_kernel;
    if (restart) return PrefsChange::restart;
    return a.stream_preset != b.stream_preset ? PrefsChange::stream_only : PrefsChange::none;
}

PrefsOutcome decide_prefs_change(PhoneState from, PrefsChange change) {
    if (change == PrefsChange::none) {
        // Saving an equal record does not cancel a waiting request; the answer names it instead.
        std::string_view answer = from == PhoneState::restart_requested     ? "restarting"
                                  : from == PhoneState::reconnect_requested ? "reconnecting"
                                                                            : "unchanged";
        return {from, false, answer};
    }
    if (session_runs(from)) {
        // A waiting restart is not downgraded: `restart_requested` with a stream_only change stays
        // `restart_requested`.
        PhoneState to = change == PrefsChange::restart || from == PhoneState::restart_requested
                            ? PhoneState::restart_requested
                            : PhoneState::reconnect_requested;
        return {to, true, to == PhoneState::restart_requested ? "restarting" : "reconnecting"};
    }
    // A stream_only change at rest keeps an earlier `restart_pending`.
    return {change == PrefsChange::restart ? PhoneState::restart_pending : from, false, "saved"};
}

RestartOutcome decide_restart_phone(PhoneState from, bool stream_stored) {
    RestartOutcome out;
    out.to = from;
    switch (from) {
        case PhoneState::idle:
        case PhoneState::restart_pending:
            out.ask_page = true;
            break;
        case PhoneState::active:
            if (!stream_stored) {
                out.error = "手机正在连接，请稍后重试。";
                break;
            }
            out.to = PhoneState::restart_requested;
            out.shut_down_stream = true;
            break;
        case PhoneState::reconnect_requested:
            out.to = PhoneState::restart_requested;
            // Unlike from `active`, a missing stream is no error here: the waiting request is
            // simply raised to a restart.
            out.shut_down_stream = stream_stored;
            break;
        case PhoneState::restart_requested:
            break;
    }
    return out;
}

}  // namespace orvane
