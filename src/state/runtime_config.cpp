/*
 * Reads the optional runtime.json into a Runtime. parse_runtime keeps the reason for a failure,
 * while read_runtime folds a failed read and a failed parse into none, so its caller can simply
 * fall back to discovery.
 */
#include "state/runtime_config.hpp"

#include "json/json_record.hpp"

namespace orvane {

Result<Runtime> parse_runtime(std::string_view bytes) {
    Runtime rt;
    auto read_text_field = [](std::string& out) {
        // The returned reader holds a reference to a member of `rt`, so `rt` must outlive the
        // read_text call.
        return [&out](json::Reader& r) -> Status {
            auto v = r.read_string("a string");
            if (!v) return err(std::move(v).error());
            out = std::move(*v);
            return {};
        };
    };
    const json::FieldReader fields[] = {
        {"sdk", read_text_field(rt.sdk), true},
        {"avds", read_text_field(rt.avds), true},
    };
    auto st = json::read_text(bytes, [&](json::Reader& r) { return json::read_record(r, "Runtime", fields); });
    if (!st) return err(std::move(st).error());
    return rt;
}

std::optional<Runtime> read_runtime(const os::Path& data_root) {
    auto bytes = os::read_record_file(data_root / "runtime.json");
    if (!bytes) return std::nullopt;
    auto rt = parse_runtime(*bytes);
    if (!rt) return std::nullopt;
    return std::move(*rt);
}

}  // namespace orvane
