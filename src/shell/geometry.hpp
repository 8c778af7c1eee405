// Window geometry as the shell exchanges it. Positions and sizes of windows and
// monitors are physical pixels; window definitions and minimum sizes are
// logical pixels (physical = logical x scale factor).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace orvane::shell {

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

struct LogicalPosition {
    double x = 0;
    double y = 0;
    bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
    double width = 0;
    double height = 0;
    bool operator==(const LogicalSize&) const = default;
};

// A size or position given in either unit; the window converts with its own
// scale factor.
using Size = std::variant<PhysicalSize, LogicalSize>;
using Position = std::variant<PhysicalPosition, LogicalPosition>;

struct Rect {
    PhysicalPosition position;
    PhysicalSize size;
    bool operator==(const Rect&) const = default;
    bool contains(PhysicalPosition p) const {
        return p.x >= position.x && p.y >= position.y &&
               static_cast<std::int64_t>(p.x) < static_cast<std::int64_t>(position.x) + size.width &&
               static_cast<std::int64_t>(p.y) < static_cast<std::int64_t>(position.y) + size.height;
    }
};

struct Monitor {
    std::string name;
    PhysicalPosition position;
    PhysicalSize size;
    Rect work_area;  // the monitor less task bars and docks
    double scale_factor = 1.0;
    bool operator==(const Monitor&) const = default;
    Rect bounds() const { return Rect{position, size}; }
};

inline PhysicalSize to_physical(LogicalSize s, double scale) {
    return {static_cast<std::uint32_t>(s.width * scale + 0.5), static_cast<std::uint32_t>(s.height * scale + 0.5)};
}
inline PhysicalPosition to_physical(LogicalPosition p, double scale) {
    return {static_cast<std::int32_t>(p.x * scale + (p.x < 0 ? -0.5 : 0.5)),
            static_cast<std::int32_t>(p.y * scale + (p.y < 0 ? -0.5 : 0.5))};
}
inline PhysicalSize to_physical(const Size& s, double scale) {
    if (auto* p = std::get_if<PhysicalSize>(&s)) return *p;
    return to_physical(std::get<LogicalSize>(s), scale);
}
inline PhysicalPosition to_physical(const Position& s, double scale) {
    if (auto* p = std::get_if<PhysicalPosition>(&s)) return *p;
    return to_physical(std::get<LogicalPosition>(s), scale);
}

}  // namespace orvane::shell
