#pragma once
// Text written as lines to a terminal, or to standard output and standard
// error read as text, made harmless: what comes from outside the program (an
// e-mail address or a message from the server, a file name) can neither move
// the cursor, change colours, retitle the window, ring the bell nor break a
// line in two.
//
// The form, one escape per character or byte:
//   tab, line feed, carriage return   \t  \n  \r
//   any other C0 control, and DEL     \xNN   (two lower-case hex digits: ESC is \x1b)
//   a C1 control (U+0080 to U+009F)   \u00NN (CSI is \u009b)
//   a bidirectional embedding,        \uNNNN (U+202A to U+202E, U+2066 to
//   override or isolate, a line or            U+2069, U+2028, U+2029)
//   paragraph separator
//   a byte that is not valid UTF-8    \xNN   (a truncated, overlong or surrogate
//                                            sequence: each of its bytes)
// Everything else, the backslash included, is kept as it is, so the escaped
// text reads as the original wherever there is nothing to escape, and
// escaping it again changes nothing.
//
// JSON documents are not passed through here: their encoder already writes
// every control character as an escape.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace zirv {

// `utf8` as text safe for a terminal (see above), as UTF-8.
QByteArray escapedForTerminal(QByteArrayView utf8);
// The same for text already decoded.
QString escapedForTerminal(const QString& text);

} // namespace zirv
