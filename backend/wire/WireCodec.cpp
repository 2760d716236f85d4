/*
 * Implements the codec helpers that do not depend on a record type: UUID text in both directions,
 * the JSON number written for a float, and the check that a member no record declares is
 * well-formed JSON. skipUnknownMember unwraps the member's value and hands it to skipValue.
 * skipValue walks it recursively with the simdjson On-Demand parser. It reads every key, string,
 * Boolean and null, and checks each number's raw text against JSON's grammar. The first breach
 * fills the error and ends the walk, and skipUnknownMember then prefixes the error with the record
 * and key.
 */
#include "WireCodec.h"

#include <charconv>
#include <cstdlib>

namespace zirv::wire {

namespace {

// These are the hyphen offsets in the 36-character form, where groups of 8, 4, 4, 4 and 12 hex
// digits are each followed by a hyphen except the last.
constexpr std::array<size_t, 4> hyphenPositions{8, 13, 18, 23};

// Answers 0–15 for a hex digit in either case and -1 for anything else, which parseUuid takes as
// rejection.
int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// JSON's number grammar: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
// Checked on the text because a well-formed number need not fit a double or
// a 64-bit integer, which is all the parser could read it as.
bool isJsonNumber(std::string_view text)
{
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-')
        ++i;
    // A leading zero takes no further digits: for "01" the scan stops at i = 1, so the final i ==
    // n check fails.
    if (i < n && text[i] == '0') {
        ++i;
    } else if (i < n && text[i] >= '1' && text[i] <= '9') {
        while (i < n && isDigit(text[i]))
            ++i;
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        const size_t start = ++i;
        while (i < n && isDigit(text[i]))
            ++i;
        // A point needs at least one digit after it, so "1." and "1.e5" are rejected.
        if (i == start)
            return false;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-'))
            ++i;
        const size_t start = i;
        while (i < n && isDigit(text[i]))
            ++i;
        if (i == start)
            return false;
    }
    // Any leftover character fails the check, so "1x" and "1.5.2" are rejected.
    return i == n;
}

// The parser's own depth bound, counted from the document's root: a bound on
// the recursion below, which the On-Demand parser only checks in builds
// without optimisation (there by assertion).
constexpr int32_t maxDepth = static_cast<int32_t>(simdjson::DEFAULT_MAX_DEPTH);

bool malformed(std::string& error, simdjson::error_code code)
{
    error = std::string("is malformed (") + simdjson::error_message(code) + ")";
    return false;
}

bool malformed(std::string& error, std::string_view what)
{
    error = "is malformed (" + std::string(what) + ")";
    return false;
}

bool skipValue(simdjson::ondemand::value value, std::string& error)
{
    // The depth is checked before descending, so deep nesting in an unknown member ends with
    // "nested too deeply" rather than further recursion.
    if (value.current_depth() >= maxDepth)
        return malformed(error, "nested too deeply");
    simdjson::ondemand::json_type type;
    if (const auto code = value.type().get(type))
        return malformed(error, code);
    switch (type) {
    case simdjson::ondemand::json_type::object: {
        simdjson::ondemand::object object;
        if (const auto code = value.get_object().get(object))
            return malformed(error, code);
        for (auto field : object) {
            std::string_view key;
            // The key is unescaped only so that a malformed escape in it is caught; its text is
            // not used.
            if (const auto code = field.unescaped_key().get(key))
                return malformed(error, code);
            simdjson::ondemand::value member;
            if (const auto code = field.value().get(member))
                return malformed(error, code);
            if (!skipValue(member, error))
                return false;
        }
        return true;
    }
    case simdjson::ondemand::json_type::array: {
        simdjson::ondemand::array array;
        if (const auto code = value.get_array().get(array))
            return malformed(error, code);
        for (auto element : array) {
            simdjson::ondemand::value item;
            if (const auto code = element.get(item))
                return malformed(error, code);
            if (!skipValue(item, error))
                return false;
        }
        return true;
    }
    case simdjson::ondemand::json_type::string: {
        std::string_view text;
        if (const auto code = value.get_string().get(text))
            return malformed(error, code);
        return true;
    }
    case simdjson::ondemand::json_type::number: {
        // The token runs up to the next one, white space included.
        std::string_view token = value.raw_json_token();
        // Trailing white space is trimmed, so "12 \n" becomes "12"; a token of only white space
        // becomes empty and fails the grammar.
        const auto end = token.find_last_not_of(" \t\r\n");
        token = token.substr(0, end == std::string_view::npos ? 0 : end + 1);
        if (!isJsonNumber(token))
            return malformed(error, "not a number: " + std::string(token.substr(0, 40)));
        return true;
    }
    case simdjson::ondemand::json_type::boolean: {
        bool flag = false;
        if (const auto code = value.get_bool().get(flag))
            return malformed(error, code);
        return true;
    }
    case simdjson::ondemand::json_type::null: {
        bool isNull = false;
        if (const auto code = value.is_null().get(isNull))
            return malformed(error, code);
        // A value typed as null that is_null still denies is reported as malformed rather than
        // accepted.
        if (!isNull)
            return malformed(error, "not null");
        return true;
    }
    }
    return malformed(error, "unknown value");
}

} // namespace

namespace detail {

bool skipUnknownMember(simdjson::simdjson_result<simdjson::ondemand::value> value, std::string_view record,
                       std::string_view key, std::string& error)
{
    simdjson::ondemand::value unknown;
    bool ok = false;
    // Both failure paths leave ok false, so an error from unwrapping the value also gets the
    // record and key prefix, e.g. "Foo.bar is malformed (not null)".
    if (const auto code = value.get(unknown))
        malformed(error, code);
    else
        ok = skipValue(unknown, error);
    if (!ok)
        error = std::string(record) + "." + std::string(key) + " " + error;
    return ok;
}

} // namespace detail

std::string uuidText(const QUuid& uuid)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    const QByteArray bytes = uuid.toRfc4122();
    std::string text;
    text.reserve(36);
    for (int i = 0; i < 16; ++i) {
        // toRfc4122 yields 16 bytes, and placing a hyphen before bytes 4, 6, 8 and 10 gives the
        // 8-4-4-4-12 grouping.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0f]);
    }
    return text;
}

std::optional<QUuid> parseUuid(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    std::array<char, 16> bytes{};
    size_t out = 0;
    // With the length fixed at 36, each digit pair starts on a digit position, so text[i + 1]
    // stays in range and out ends at exactly 16.
    for (size_t i = 0; i < 36;) {
        if (i == hyphenPositions[0] || i == hyphenPositions[1] || i == hyphenPositions[2]
            || i == hyphenPositions[3]) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For example, "5D" gives high 5 and low 13, which is byte 0x5D.
        bytes[out++] = static_cast<char>((high << 4) | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

nlohmann::json floatJson(float value)
{
    // Widening 0.1f gives 0.100000001490116...; going through the float's
    // shortest decimal form writes 0.1 as the sender meant it.
    char buffer[32];
    // Without a precision, to_chars writes the shortest text that reads back as the same float;
    // strtod then yields the double nearest that text.
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    // If the conversion fails, the float is written widened, as the fallback.
    if (ec != std::errc())
        return static_cast<double>(value);
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

} // namespace zirv::wire
