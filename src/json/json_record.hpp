// Strict reading and exact writing of the program's JSON records.
//
// A record is read from a token list that nlohmann's SAX parser produces (or
// that a parsed value is walked into), so that the rules nlohmann's value API
// hides can be enforced: a repeated member, an integer written as 1e2 or
// 100.0, a byte-order mark. Records come as an object with members in any
// order (unknown members skipped) or as an array in field order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/result.hpp"

namespace orvane::json {

enum class TokenKind : std::uint8_t {
    null,
    boolean,
    negative,  // an integer below zero
    unsigned_, // an integer of zero or more
    floating,  // a number with a fraction or an exponent
    string,
    begin_object,
    key,
    end_object,
    begin_array,
    end_array,
};

struct Token {
    TokenKind kind = TokenKind::null;
    bool boolean = false;
    std::int64_t negative = 0;
    std::uint64_t unsigned_ = 0;
    std::string text;  // string and key: the value; floating: the number as written
};

// A cursor over exactly one JSON value.
class Reader {
public:
    // Strict: one value, white space around it only, no byte-order mark.
    static Result<Reader> from_text(std::string_view text);
    // Walks an already parsed value.
    static Reader from_value(const nlohmann::json& value);

    // Kind of the next token; none once the value is fully read.
    std::optional<TokenKind> peek() const;
    bool at_end() const { return pos_ >= tokens_.size(); }
    // Position to come back to (to try another form of the same value).
    std::size_t mark() const { return pos_; }
    void reset(std::size_t mark) { pos_ = mark; }

    // Scalars; each consumes one value on success. `expected` names what was
    // asked for in the error ("u8", "a boolean", "struct Runtime").
    Result<bool> read_bool(std::string_view expected = "a boolean");
    Result<std::uint64_t> read_unsigned(std::uint64_t max, std::string_view expected);
    Result<std::int64_t> read_signed(std::int64_t min, std::int64_t max, std::string_view expected);
    Result<std::string> read_string(std::string_view expected = "a string");
    // Consumes a null and answers true; otherwise leaves the value.
    bool read_null();
    // Skips the next value whatever it is.
    void skip_value();

    // Compound values. begin_* consume the opening token when it is there.
    bool begin_object();
    // The next member's key, or none when the object closes (then consumed).
    std::optional<std::string> next_key();
    bool begin_array();
    // Consumes the closing bracket when it is next.
    bool end_array();

    // "invalid type: <what is next>, expected <expected>"
    std::string invalid_type(std::string_view expected) const;
    // The next value as an error message names it: "integer `300`", "map".
    std::string describe_next() const;

private:
    friend class TokenSink;
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
};

// One field of a record: its member name and how its value is read.
struct FieldReader {
    std::string_view name;
    std::function<Status(Reader&)> read;
    bool required = false;
};

// A record in object form (members in any order; unknown members skipped; a
// repeated field fails; a missing required field fails) or array form
// (elements in field order; fewer leave the rest, unless required; an extra
// element fails). Anything else fails with "invalid type: ..., expected
// struct <record>". Fields that do not occur are not touched.
Status read_record(Reader& reader, std::string_view record, std::span<const FieldReader> fields);

// A value of a name set: a string holding one of the names, or an object with
// exactly one member whose key is the name and whose value is null. Gives the
// name's position.
Result<std::size_t> read_variant(Reader& reader, std::string_view set_name,
                                 std::span<const std::string_view> names);
// "unknown variant `x`, expected one of `a`, `b`, `c`"
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names);

// Reads a whole text with `read`, which must consume the one value.
Status read_text(std::string_view text, const std::function<Status(Reader&)>& read);

// A compact JSON writer. Strings are written as UTF-8 as they stand; only the
// quotation mark, the backslash and control characters below 0x20 are escaped
// (\b \t \n \f \r, others \u00xx in lower case).
class Writer {
public:
    Writer& begin_object();
    Writer& end_object();
    Writer& begin_array();
    Writer& end_array();
    Writer& key(std::string_view name);
    Writer& string(std::string_view value);
    Writer& boolean(bool value);
    Writer& unsigned_(std::uint64_t value);
    Writer& signed_(std::int64_t value);
    Writer& null();

    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void before_value();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written in it yet
    bool after_key_ = false;
};

void append_escaped(std::string& out, std::string_view value);
std::string quote(std::string_view value);

}  // namespace orvane::json
