// The package name from compiled manifests made here, field by field: both
// string pool encodings, every bounds check of the walk, the limits that keep
// a hostile file from costing memory or time, and the package-name rule.
#include "apk/compiled_manifest.hpp"

#include <chrono>

#include <gtest/gtest.h>

#include "support/manifest_fixture.hpp"

namespace orvane {
namespace {

using namespace testing;

const std::vector<std::string> kStrings = {"versionCode", "package", "manifest", "com.example.app", "application"};

TEST(CompiledManifest, PackageFromEitherPoolEncoding) {
    struct Case {
        const char* name;
        std::string xml;
        std::optional<std::string> package;
    };
    std::string long_name = "com." + std::string(300, 'x');  // two-byte UTF-8 lengths
    std::u16string long_units = utf16_of("com.") + std::u16string(0x8001, u'y');  // two-word UTF-16 length
    std::vector<std::u16string> long_pool = {u"package", u"manifest", long_units};
    std::vector<std::u16string> surrogate_pool = {u"package", u"manifest", utf16_of("com.a") + char16_t(0xD800)};
    const std::vector<Case> cases = {
        {"UTF-16 pool", manifest_with_package("com.example.app"), "com.example.app"},
        {"UTF-8 pool", manifest_with_package("com.example.app", true), "com.example.app"},
        {"non-ASCII, UTF-16", manifest_with_package("com.例子.应用"), "com.例子.应用"},
        {"non-ASCII, UTF-8", manifest_with_package("com.例子.应用", true), "com.例子.应用"},
        {"two-byte UTF-8 lengths", manifest_with_package(long_name, true), long_name},
        {"two-word UTF-16 length", xml_file({utf16_pool_units(long_pool), element(1, {{0, 2}})}),
         "com." + std::string(0x8001, 'y')},
        {"unpaired surrogate becomes U+FFFD", xml_file({utf16_pool_units(surrogate_pool), element(1, {{0, 2}})}),
         "com.a\xEF\xBF\xBD"},
        {"manifest after another element",
         xml_file({utf16_pool(kStrings), element(4, {{1, 0}}), element(2, {{1, 3}})}), "com.example.app"},
        {"first manifest without package, second with",
         xml_file({utf16_pool(kStrings), element(2, {{0, 4}}), element(2, {{1, 3}})}), "com.example.app"},
        {"strings of two pools count on",
         xml_file({utf16_pool({"manifest"}), utf8_pool({"package", "com.two.pools"}), element(0, {{1, 2}})}),
         "com.two.pools"},
        {"chunk of another type skipped",
         xml_file({utf16_pool(kStrings), std::string("\x80\x01\x08\x00\x10\x00\x00\x00", 8) + std::string(8, '\0'),
                   element(2, {{1, 3}})}),
         "com.example.app"},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_package(c.xml), c.package) << c.name;
}

// The manifest cut short, its last chunk claiming only its 8-byte header, so
// that the walk reaches the fields the cut removed.
std::string cut_last(std::string xml, std::size_t chunk_at) {
    set32(xml, chunk_at + 4, 8);
    return xml;
}

TEST(CompiledManifest, BrokenFilesGiveNoPackage) {
    const std::string good = manifest_with_package("com.example.app");
    const std::string pool = utf16_pool(kStrings);
    auto cut_last = [&](std::string xml) { return orvane::cut_last(std::move(xml), 8 + pool.size()); };
    std::string pool_past_end = xml_file({pool});
    set32(pool_past_end, 8 + 4, static_cast<std::uint32_t>(pool.size() + 1));
    std::string small_chunk = xml_file({pool, element(2, {{1, 3}})});
    set32(small_chunk, 8 + pool.size() + 4, 7);
    std::string offset_past_end = xml_file({pool, element(2, {{1, 3}})});
    set32(offset_past_end, 8 + 28, 0x7FFFFFFF);  // first string's offset
    std::string utf16_length_past_end = xml_file({utf16_pool({"manifest"})});
    utf16_length_past_end[8 + 28 + 4] = '\x40';  // 64 code units, 8 present
    std::string pool_header_past_end = xml_file({pool});
    pool_header_past_end[8 + 2] = '\xFF';  // offsets start far beyond the data
    pool_header_past_end[8 + 3] = '\xFF';
    std::string utf8_unterminated = xml_file({utf8_pool({"manifest", "package", "com.x.y"})});
    utf8_unterminated.pop_back();  // the last string's zero byte
    set32(utf8_unterminated, 8 + 4, static_cast<std::uint32_t>(utf8_unterminated.size() - 8));

    struct Case {
        const char* name;
        std::string xml;
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"only the file header", xml_file({})},
        {"text, not XML", "<manifest package=\"com.example.app\"/>"},
        {"no manifest element", xml_file({pool, element(4, {{1, 3}})})},
        {"manifest without package", xml_file({pool, element(2, {{0, 3}})})},
        {"manifest without attributes", xml_file({pool, element(2, {})})},
        {"package value index past the list", xml_file({pool, element(2, {{1, 5}})})},
        {"attribute name index past the list", xml_file({pool, element(2, {{9, 3}})})},
        {"element name index past the list", xml_file({pool, element(5, {{1, 3}})})},
        {"element before any pool", xml_file({element(0, {{1, 3}}), pool})},
        {"pool chunk ends past the data", pool_past_end},
        {"chunk size below 8", small_chunk},
        {"element cut before its name", cut_last(good.substr(0, 8 + pool.size() + 20))},
        {"element cut before its attribute fields", cut_last(good.substr(0, 8 + pool.size() + 28))},
        {"attribute cut before its name", cut_last(good.substr(0, 8 + pool.size() + 36 + 6))},
        {"package attribute cut before its value", cut_last(good.substr(0, 8 + pool.size() + 36 + 20 + 12))},
        {"pool cut inside its header", xml_file({pool.substr(0, 10)})},
        {"string offset past the data", offset_past_end},
        {"UTF-16 length past the data", utf16_length_past_end},
        {"offsets start past the data", pool_header_past_end},
        {"UTF-8 string without its zero byte", utf8_unterminated},
    };
    for (const auto& c : cases) EXPECT_EQ(manifest_package(c.xml), std::nullopt) << c.name;
}

// A pool of `count` strings that all point at one "manifest".
std::string repeated_pool(std::uint32_t count) {
    std::string chunk = utf16_pool({"manifest"});
    const std::string data = chunk.substr(32);
    chunk.resize(28);
    set32(chunk, 8, count);
    set32(chunk, 20, 28 + 4 * count);
    chunk += std::string(4 * std::size_t{count}, '\0');
    chunk += data;
    set32(chunk, 4, static_cast<std::uint32_t>(chunk.size()));
    return chunk;
}

TEST(CompiledManifest, StringLimits) {
    const std::string tail = utf16_pool({"package", "com.limit.ok"});
    // 200,000 strings in a pool are read; one more fails the file.
    EXPECT_EQ(manifest_package(xml_file({repeated_pool(kMaxPoolStrings), tail,
                                         element(0, {{kMaxPoolStrings, kMaxPoolStrings + 1}})})),
              "com.limit.ok");
    EXPECT_EQ(manifest_package(xml_file({repeated_pool(kMaxPoolStrings + 1), tail, element(0, {{1, 2}})})),
              std::nullopt);
    // So do pools that together pass the limit of all strings (chunks can
    // repeat strings without repeating their bytes).
    const std::string third = repeated_pool(150000);
    EXPECT_EQ(manifest_package(xml_file({third, third, third, tail, element(0, {{1, 2}})})), std::nullopt);
}

TEST(CompiledManifest, HostileShapesEndQuickly) {
    // Many strings whose zero byte is far away (UTF-8), and manifest elements
    // whose attributes all sit at one place (size 0): both stay cheap.
    std::string far_zero;
    put16(far_zero, 0x0001);
    put16(far_zero, 28);
    put32(far_zero, 0);
    put32(far_zero, 100000);
    put32(far_zero, 0);
    put32(far_zero, 0x100);
    put32(far_zero, 28 + 400000);
    put32(far_zero, 0);
    for (std::uint32_t i = 0; i < 100000; ++i) put32(far_zero, i % 1000);
    far_zero += std::string(2, '\x01') + std::string(2'000'000, 'a') + '\0';
    set32(far_zero, 4, static_cast<std::uint32_t>(far_zero.size()));

    const std::string names = utf16_pool({"manifest", "x", "package", "com.late.one"});
    std::string same_place = element(0, {}, 0);
    same_place[28] = '\xFF';  // 65,535 attributes of size 0: all the one below
    same_place[29] = '\xFF';
    same_place += std::string(20, '\0');  // name index 0, not "package"
    set32(same_place, 4, static_cast<std::uint32_t>(same_place.size()));
    const std::string real = element(0, {{2, 3}});
    auto file = [&](std::size_t repeats) {
        std::string body;
        for (std::size_t i = 0; i < repeats; ++i) body += same_place;
        return xml_file({names, body, real});
    };

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(manifest_package(xml_file({far_zero})), std::nullopt);
    // One such element is looked through; past a million attribute visits in
    // all the file fails, so 70,000 of them (4 MiB) cost no more than 16.
    EXPECT_EQ(manifest_package(file(1)), "com.late.one");
    EXPECT_EQ(manifest_package(file(16)), "com.late.one");
    EXPECT_EQ(manifest_package(file(17)), std::nullopt);
    EXPECT_EQ(manifest_package(file(70000)), std::nullopt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(CompiledManifest, PackageNameRule) {
    struct Case {
        std::string name;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"com.example.app", true},
        {"a.b", true},
        {"Com.Ex_ample.v2", true},
        {"_x.9", true},
        {"nodot", false},
        {"", false},
        {".", false},
        {".com.example", false},
        {"com.example.", false},
        {"com..example", false},
        {"com.ex-ample", false},
        {"com.example;reboot", false},
        {"com.example app", false},
        {"com.$(reboot)", false},
        {"com.'quoted'", false},
        {"com.\"quoted\"", false},
        {"com.example\n", false},
        {"com.example\r\nx.y", false},
        {"com.例子", false},
        {"-r.apk", false},
        {std::string("com.ex\0ample", 12), false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_package_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace orvane
