// The package name inside an APK's compiled AndroidManifest.xml (Android's
// binary XML): a walk over its chunks, far enough to find the `package`
// attribute of the `manifest` element. Every offset and length comes from the
// file, so every position is checked in 64-bit arithmetic before it is read,
// and the work is bounded however the chunks point into each other.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// Strings one pool may declare.
inline constexpr std::uint32_t kMaxPoolStrings = 200000;
// Strings of all pools together. A real manifest has one pool; chunks that
// overlap could otherwise declare the same strings again and again.
inline constexpr std::uint64_t kMaxManifestStrings = 2 * std::uint64_t{kMaxPoolStrings};
// Attributes looked at in the whole walk (a zero attribute size repeats one).
inline constexpr std::uint64_t kMaxAttributeVisits = 1u << 20;

// The `package` attribute's value of the first `manifest` element that has
// one; none for bytes that are not such a manifest.
std::optional<std::string> manifest_package(std::string_view xml);

// Android's package-name rule: only A-Z, a-z, 0-9, "_" and ".", with at least
// one ".". Only such a name may reach an adb command line.
bool is_package_name(std::string_view name);

}  // namespace orvane
