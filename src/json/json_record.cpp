/*
 * Turns JSON text or an nlohmann value into a flat list of tokens, reads typed records from that
 * list, and writes JSON text piece by piece. Both sources feed TokenSink, so the reading code does
 * not depend on where a value came from. Reader moves a cursor over the tokens, and a typed read
 * that is refused leaves the cursor in place, so the error can describe the token that did not
 * fit. read_record and read_variant build on those reads, and read_text adds a check for leftover
 * tokens. Writer works separately and places commas from a stack of open containers.
 */
#include "json/json_record.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace orvane::json {

namespace {

Token make(TokenKind kind) {
    Token t;
    t.kind = kind;
    return t;
}

}  // namespace

// Records every SAX event as a token.
class TokenSink final : public nlohmann::json_sax<nlohmann::json> {
public:
    // Holds a reference to the reader and appends to its token list, so the reader must outlive
    // the sink.
    explicit TokenSink(Reader& r) : r_(r) {}

    bool null() override { return push(TokenKind::null); }
    bool boolean(bool v) override {
        Token t = make(TokenKind::boolean);
        t.boolean = v;
        return push(std::move(t));
    }
    // Values of 0 and above are filed as unsigned, whichever callback brought them. A `negative`
    // token is therefore below zero, which the integer reads rely on.
    bool number_integer(number_integer_t v) override {
        // nlohmann reports only negative numbers here ("-0" included).
        if (v >= 0) return number_unsigned(static_cast<number_unsigned_t>(v));
        Token t = make(TokenKind::negative);
        t.negative = v;
        return push(std::move(t));
    }
    bool number_unsigned(number_unsigned_t v) override {
        Token t = make(TokenKind::unsigned_);
        t.unsigned_ = v;
        return push(std::move(t));
    }
    // Drops the double and keeps the spelling, so an error about 1.50 in a text shows 1.50.
    bool number_float(number_float_t, const string_t& raw) override {
        Token t = make(TokenKind::floating);
        t.text = raw;
        return push(std::move(t));
    }
    bool string(string_t& v) override {
        Token t = make(TokenKind::string);
        t.text = std::move(v);
        return push(std::move(t));
    }
    bool binary(binary_t&) override { return false; }  // never produced by text input
    bool start_object(std::size_t) override { return push(TokenKind::begin_object); }
    bool key(string_t& v) override {
        Token t = make(TokenKind::key);
        t.text = std::move(v);
        return push(std::move(t));
    }
    bool end_object() override { return push(TokenKind::end_object); }
    bool start_array(std::size_t) override { return push(TokenKind::begin_array); }
    bool end_array() override { return push(TokenKind::end_array); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
        error = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " prefix.
        if (auto close = error.find("] "); error.rfind("[json.exception.", 0) == 0 && close != std::string::npos)
            error.erase(0, close + 2);
        // Returning false makes sax_parse fail, and from_text then reports the text saved here.
        return false;
    }

    std::string error;

private:
    bool push(TokenKind k) { return push(make(k)); }
    bool push(Token t) {
        r_.tokens_.push_back(std::move(t));
        return true;
    }
    Reader& r_;
};

namespace {

// Replays a finished value as the events a parse would send, calling itself for each nested value.
// Object members come in the order nlohmann::json stores them, sorted by key, not in the order
// they were written.
void walk(const nlohmann::json& v, TokenSink& sink) {
    using V = nlohmann::json::value_t;
    switch (v.type()) {
        case V::null:
        case V::discarded: sink.null(); break;
        case V::boolean: sink.boolean(v.get<bool>()); break;
        case V::number_integer: sink.number_integer(v.get<std::int64_t>()); break;
        case V::number_unsigned: sink.number_unsigned(v.get<std::uint64_t>()); break;
        case V::number_float: sink.number_float(v.get<double>(), v.dump()); break;
        case V::string: {
            // The sink moves the string out of its argument, so it gets a copy and v stays intact;
            // the keys below are copied for the same reason.
            std::string s = v.get<std::string>();
            sink.string(s);
            break;
        }
        // JSON text has no binary form. A null keeps one value in this place, so the key before it
        // is still followed by a value.
        case V::binary: sink.null(); break;
        case V::object:
            sink.start_object(v.size());
            for (auto it = v.begin(); it != v.end(); ++it) {
                std::string k = it.key();
                sink.key(k);
                walk(it.value(), sink);
            }
            sink.end_object();
            break;
        case V::array:
            sink.start_array(v.size());
            for (const auto& e : v) walk(e, sink);
            sink.end_array();
            break;
    }
}

}  // namespace

// Refuses two inputs the parser would let through, then tokenizes the whole text before anything
// is read. Bad syntax at the very end thus fails here, before a field reader has run.
Result<Reader> Reader::from_text(std::string_view text) {
    // nlohmann skips a leading UTF-8 byte-order mark; a record file must not have one.
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return err("byte-order mark before the JSON value");
    // nlohmann's lexer takes a NUL byte for the end of the input, which would
    // let anything after it through; JSON text never holds a raw NUL.
    if (text.find('\0') != std::string_view::npos) return err("NUL byte in the JSON text");
    Reader r;
    TokenSink sink(r);
    // Strict parsing refuses anything but white space after the first value, so `1 2` is an error
    // and the token list holds exactly one value.
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &sink, nlohmann::json::input_format_t::json,
                                   /*strict=*/true, /*ignore_comments=*/false))
        return err(sink.error.empty() ? std::string("invalid JSON") : sink.error);
    return r;
}

Reader Reader::from_value(const nlohmann::json& value) {
    Reader r;
    TokenSink sink(r);
    walk(value, sink);
    return r;
}

// At the end this is nullopt, which equals no token kind, so the reads can compare the result
// directly without an end check of their own.
std::optional<TokenKind> Reader::peek() const {
    if (at_end()) return std::nullopt;
    return tokens_[pos_].kind;
}

std::string Reader::describe_next() const {
    if (at_end()) return "end of input";
    const Token& t = tokens_[pos_];
    switch (t.kind) {
        case TokenKind::null: return "null";
        case TokenKind::boolean: return std::string("boolean `") + (t.boolean ? "true" : "false") + "`";
        case TokenKind::negative: return "integer `" + std::to_string(t.negative) + "`";
        case TokenKind::unsigned_: return "integer `" + std::to_string(t.unsigned_) + "`";
        case TokenKind::floating: return "floating point `" + t.text + "`";
        case TokenKind::string: return "string " + quote(t.text);
        case TokenKind::begin_object: return "map";
        case TokenKind::begin_array: return "sequence";
        case TokenKind::key: return "key " + quote(t.text);
        case TokenKind::end_object: return "end of map";
        case TokenKind::end_array: return "end of sequence";
    }
    return "value";
}

// With a string token x next and "a boolean" expected, the text is: invalid type: string "x",
// expected a boolean. It describes the token under the cursor, so it must be built before the
// cursor moves.
std::string Reader::invalid_type(std::string_view expected) const {
    return "invalid type: " + describe_next() + ", expected " + std::string(expected);
}

Result<bool> Reader::read_bool(std::string_view expected) {
    if (peek() != TokenKind::boolean) return err(invalid_type(expected));
    return tokens_[pos_++].boolean;
}

// Tells a wrong value from a wrong type. With max 255, 300 and -1 both give "invalid value", while
// "7" in quotes or 7.0 gives "invalid type".
Result<std::uint64_t> Reader::read_unsigned(std::uint64_t max, std::string_view expected) {
    auto k = peek();
    if (k == TokenKind::unsigned_) {
        if (tokens_[pos_].unsigned_ > max)
            return err("invalid value: " + describe_next() + ", expected " + std::string(expected));
        return tokens_[pos_++].unsigned_;
    }
    if (k == TokenKind::negative)
        return err("invalid value: " + describe_next() + ", expected " + std::string(expected));
    return err(invalid_type(expected));
}

// Takes both integer kinds, because numbers from 0 up arrive as unsigned_ even when the field is
// signed.
Result<std::int64_t> Reader::read_signed(std::int64_t min, std::int64_t max, std::string_view expected) {
    auto k = peek();
    if (k == TokenKind::unsigned_) {
        // The sign of max is tested first: cast to unsigned, a negative max would turn into a huge
        // limit. Passing this test also means the value fits the cast to int64 below.
        if (max < 0 || tokens_[pos_].unsigned_ > static_cast<std::uint64_t>(max))
            return err("invalid value: " + describe_next() + ", expected " + std::string(expected));
        return static_cast<std::int64_t>(tokens_[pos_++].unsigned_);
    }
    if (k == TokenKind::negative) {
        std::int64_t v = tokens_[pos_].negative;
        if (v < min || v > max)
            return err("invalid value: " + describe_next() + ", expected " + std::string(expected));
        ++pos_;
        return v;
    }
    return err(invalid_type(expected));
}

Result<std::string> Reader::read_string(std::string_view expected) {
    if (peek() != TokenKind::string) return err(invalid_type(expected));
    // Moves the text out of the token, which is fine because the cursor goes past it and no method
    // here steps back.
    return std::move(tokens_[pos_++].text);
}

// Reports a bool rather than an error, so a caller can test for null and go on to another read
// from the same place.
bool Reader::read_null() {
    if (peek() != TokenKind::null) return false;
    ++pos_;
    return true;
}

// The cursor must stand at the start of a value, as it does after next_key. For {"a":[1]} the
// depth runs 1, 2, 1, 0 over the brackets, and the loop ends just past the closing brace; a scalar
// leaves it at 0 and ends after one token.
void Reader::skip_value() {
    std::size_t depth = 0;
    do {
        if (at_end()) return;
        switch (tokens_[pos_++].kind) {
            case TokenKind::begin_object:
            case TokenKind::begin_array: ++depth; break;
            case TokenKind::end_object:
            case TokenKind::end_array: --depth; break;
            case TokenKind::key: continue;  // a key is followed by its value
            default: break;
        }
    } while (depth > 0);
}

bool Reader::begin_object() {
    if (peek() != TokenKind::begin_object) return false;
    ++pos_;
    return true;
}

// Consumes the closing brace when it returns nullopt there, so the object is finished without a
// separate call. The caller has to consume the value after each key; otherwise the next call meets
// a value token and also returns nullopt, without moving.
std::optional<std::string> Reader::next_key() {
    if (peek() == TokenKind::end_object) {
        ++pos_;
        return std::nullopt;
    }
    if (peek() != TokenKind::key) return std::nullopt;  // not inside an object
    return std::move(tokens_[pos_++].text);
}

bool Reader::begin_array() {
    if (peek() != TokenKind::begin_array) return false;
    ++pos_;
    return true;
}

// False usually means another element is waiting, which is how read_record loops; each pass has to
// consume one element.
bool Reader::end_array() {
    if (peek() != TokenKind::end_array) return false;
    ++pos_;
    return true;
}

// Accepts an object, matched by name in whatever order, or an array, matched by position in
// `fields`. With fields a and b, {"b":2,"a":1} and [1,2] hand the same values to the same readers,
// so reordering `fields` changes what an array means.
Status read_record(Reader& reader, std::string_view record, std::span<const FieldReader> fields) {
    const std::string expected = "struct " + std::string(record);
    if (reader.begin_object()) {
        std::vector<bool> seen(fields.size(), false);
        while (auto key = reader.next_key()) {
            auto it = std::find_if(fields.begin(), fields.end(),
                                   [&](const FieldReader& f) { return f.name == *key; });
            if (it == fields.end()) {
                // Unknown members are ignored, but their whole value must be passed over so that
                // next_key finds a key or the closing brace.
                reader.skip_value();
                continue;
            }
            auto i = static_cast<std::size_t>(it - fields.begin());
            // Checked before the read, so a repeated key cannot replace the value read first.
            if (seen[i]) return err("duplicate field `" + *key + "`");
            seen[i] = true;
            if (auto st = it->read(reader); !st) return st;
        }
        // Missing fields can be known only after the closing brace, since members come in any
        // order. The first one in `fields` order is reported.
        for (std::size_t i = 0; i < fields.size(); ++i)
            if (fields[i].required && !seen[i])
                return err("missing field `" + std::string(fields[i].name) + "`");
        return {};
    }
    if (reader.begin_array()) {
        const std::string length_text = expected + " with " + std::to_string(fields.size()) + " elements";
        std::size_t n = 0;
        while (!reader.end_array()) {
            // Stops at the first surplus element, so n + 1 is not the array's full length: with
            // two fields, an array of five reports length 3.
            if (n == fields.size())
                return err("invalid length " + std::to_string(n + 1) + ", expected " + length_text);
            if (auto st = fields[n].read(reader); !st) return st;
            ++n;
        }
        // A shorter array passes as long as the fields it leaves out are all optional.
        for (std::size_t i = n; i < fields.size(); ++i)
            if (fields[i].required) return err("invalid length " + std::to_string(n) + ", expected " + length_text);
        return {};
    }
    return err(reader.invalid_type(expected));
}

// For x among a and b this gives: unknown variant `x`, expected one of `a`, `b`. A single name
// drops the "one of".
std::string unknown_variant_text(std::string_view name, std::span<const std::string_view> names) {
    std::string s = "unknown variant `" + std::string(name) + "`, expected ";
    if (names.size() == 1) return s + "`" + std::string(names[0]) + "`";
    s += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) s += ", ";
        s += "`" + std::string(names[i]) + "`";
    }
    return s;
}

// Accepts "name" or {"name":null} and returns the position in `names`, so the order of that list
// is part of the result.
Result<std::size_t> read_variant(Reader& reader, std::string_view set_name,
                                 std::span<const std::string_view> names) {
    auto find = [&](const std::string& name) -> Result<std::size_t> {
        auto it = std::find(names.begin(), names.end(), name);
        if (it == names.end()) return err(unknown_variant_text(name, names));
        return static_cast<std::size_t>(it - names.begin());
    };
    const std::string expected = "enum " + std::string(set_name);
    if (reader.peek() == TokenKind::string) {
        // peek has just seen a string, so this read cannot fail and the result is used unchecked.
        auto name = reader.read_string(expected);
        return find(*name);
    }
    if (reader.begin_object()) {
        auto key = reader.next_key();
        if (!key) return err("invalid type: empty map, expected " + expected);
        auto index = find(*key);
        if (!index) return index;
        if (!reader.read_null()) return err(reader.invalid_type("unit variant"));
        // This call is also what consumes the closing brace, leaving the cursor after the variant.
        if (reader.next_key())
            return err("invalid type: map with more than one member, expected " + expected);
        return index;
    }
    return err(reader.invalid_type(expected));
}

Status read_text(std::string_view text, const std::function<Status(Reader&)>& read) {
    auto reader = Reader::from_text(text);
    if (!reader) return err(std::move(reader).error());
    if (auto st = read(*reader); !st) return st;
    // The text held a single value, so tokens left here mean that `read` stopped before consuming
    // all of it.
    if (!reader->at_end()) return err("trailing value");
    return {};
}

// ---------------------------------------------------------------- writing

void append_escaped(std::string& out, std::string_view value) {
    static constexpr char hex[] = "0123456789abcdef";
    for (char c : value) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the `< 0x20` test
        // below; as unsigned they are copied unchanged, which keeps UTF-8 text intact.
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 0xF];
                } else {
                    out += c;
                }
        }
    }
}

std::string quote(std::string_view value) {
    std::string s = "\"";
    append_escaped(s, value);
    s += '"';
    return s;
}

// Runs before each key and value and decides on the comma. A value right after its key gets none;
// otherwise the top of first_ tells whether the open container already has an entry. Writing 1 and
// 2 into an array gives [1 and then ,2. Outside all containers nothing is added.
void Writer::before_value() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back()) out_ += ',';
        first_.back() = false;
    }
}

Writer& Writer::begin_object() {
    before_value();
    out_ += '{';
    // Pushed after before_value, because the comma before the brace belongs to the enclosing
    // container.
    first_.push_back(true);
    return *this;
}

Writer& Writer::end_object() {
    out_ += '}';
    // Needs a matching begin_object, as popping an empty stack is undefined. The enclosing
    // container was already marked as non-empty when this object began.
    first_.pop_back();
    return *this;
}

Writer& Writer::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

Writer& Writer::end_array() {
    out_ += ']';
    first_.pop_back();
    return *this;
}

Writer& Writer::key(std::string_view name) {
    before_value();
    out_ += '"';
    append_escaped(out_, name);
    out_ += "\":";
    // Set after before_value has placed the comma for the whole member, so that the value which
    // follows adds none.
    after_key_ = true;
    return *this;
}

Writer& Writer::string(std::string_view value) {
    before_value();
    out_ += '"';
    append_escaped(out_, value);
    out_ += '"';
    return *this;
}

Writer& Writer::boolean(bool value) {
    before_value();
    out_ += value ? "true" : "false";
    return *this;
}

Writer& Writer::unsigned_(std::uint64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::signed_(std::int64_t value) {
    before_value();
    out_ += std::to_string(value);
    return *this;
}

Writer& Writer::null() {
    // Needed for null as well: it clears after_key_, without which the next key would lose its
    // comma, as in {"a":null,"b":1}.
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace orvane::json
