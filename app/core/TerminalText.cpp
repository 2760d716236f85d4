#include "TerminalText.h"

#include <algorithm>

namespace zirv {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendByteEscape(QByteArray& out, unsigned char byte)
{
    out += "\\x";
    out += hexDigits[byte >> 4];
    out += hexDigits[byte & 15];
}

// The length of the valid UTF-8 sequence that starts `text` and its code
// point, or 0 when it does not start with one.
qsizetype sequenceAt(QByteArrayView text, char32_t* codePoint)
{
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    qsizetype length = 0;
    char32_t value = 0;
    char32_t least = 0;
    if (lead < 0x80) {
        *codePoint = lead;
        return 1;
    } else if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        value = lead & 0x1f;
        least = 0x80;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        value = lead & 0x0f;
        least = 0x800;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        value = lead & 0x07;
        least = 0x10000;
    } else {
        return 0; // a continuation byte, or a lead byte no valid sequence has
    }
    if (text.size() < length)
        return 0;
    for (qsizetype i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (byte(i) & 0x3f);
    }
    if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
        return 0; // overlong, beyond Unicode, or a surrogate
    *codePoint = value;
    return length;
}

// Characters that reorder or break the text around them: the bidirectional
// embeddings, overrides and isolates (a file name could show its extension
// backwards) and the line and paragraph separators.
bool isReordering(char32_t c)
{
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

} // namespace

QByteArray escapedForTerminal(QByteArrayView utf8)
{
    QByteArray out;
    out.reserve(utf8.size());
    for (qsizetype at = 0; at < utf8.size();) {
        char32_t c = 0;
        const qsizetype length = sequenceAt(utf8.sliced(at), &c);
        if (length == 0) {
            appendByteEscape(out, static_cast<unsigned char>(utf8[at]));
            ++at;
            continue;
        }
        if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            appendByteEscape(out, static_cast<unsigned char>(c));
        } else if ((c >= 0x80 && c <= 0x9f) || isReordering(c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hexDigits[(c >> shift) & 15];
        } else {
            out += utf8.sliced(at, length);
        }
        at += length;
    }
    return out;
}

QString escapedForTerminal(const QString& text)
{
    // Nothing to do for most lines: no control character in them.
    const bool plain = std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        const char16_t u = c.unicode();
        return u >= 0x20 && u != 0x7f && (u < 0x80 || u > 0x9f) && !c.isSurrogate() && !isReordering(u);
    });
    if (plain)
        return text;
    return QString::fromUtf8(escapedForTerminal(QByteArrayView(text.toUtf8())));
}

} // namespace zirv
