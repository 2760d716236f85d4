// Text from outside the program escaped for a terminal: every control
// character and every byte that is not UTF-8 becomes a visible escape, and
// nothing else changes.

#include "app/core/TerminalText.h"

#include <gtest/gtest.h>

using namespace zirv;

namespace {

TEST(TerminalText, ControlsAndBytesThatAreNotUtf8BecomeEscapes)
{
    const struct {
        const char* what;
        QByteArray in;
        QByteArray out;
    } cases[] = {
        {"plain", "coach@example.org", "coach@example.org"},
        {"letters beyond ASCII", "Grüße \xe2\x80\x94 \xf0\x9f\x8e\xb5", "Grüße \xe2\x80\x94 \xf0\x9f\x8e\xb5"},
        {"window title (OSC)", "a\x1b]0;owned\x07@example.org", "a\\x1b]0;owned\\x07@example.org"},
        {"colour and line end", "red\x1b[31m\nline.mp3", "red\\x1b[31m\\nline.mp3"},
        {"tab, carriage return, NUL, DEL", QByteArray("\t\r\0\x7f", 4), "\\t\\r\\x00\\x7f"},
        {"C1 controls", "\xc2\x9b" "31m\xc2\x85", "\\u009b31m\\u0085"},
        {"right-to-left override", "song\xe2\x80\xaegpj.mp3", "song\\u202egpj.mp3"},
        {"isolate and separators", "a\xe2\x81\xa6" "b\xe2\x80\xa8" "c\xe2\x80\xa9", "a\\u2066b\\u2028c\\u2029"},
        {"stray bytes", "\xff\xfe a \x80", "\\xff\\xfe a \\x80"},
        {"cut sequence at the end", "ab\xe2\x82", "ab\\xe2\\x82"},
        {"cut sequence inside", "\xe2\x82z", "\\xe2\\x82z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond Unicode", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"backslash stays", "C:\\x1b", "C:\\x1b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray once = escapedForTerminal(QByteArrayView(c.in));
        EXPECT_EQ(once, c.out);
        EXPECT_EQ(escapedForTerminal(QByteArrayView(once)), once); // nothing more to escape
        if (QString::fromUtf8(c.in).toUtf8() == c.in) { // decodable: the same as text
            EXPECT_EQ(escapedForTerminal(QString::fromUtf8(c.in)), QString::fromUtf8(c.out));
        }
    }
}

} // namespace
