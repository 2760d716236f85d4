// The account dialogs' input rules: the e-mail address rule above all, and
// the password rules next to it.
//
// Checked: no rule throws; the e-mail rule agrees with a plain reading of its
// expression (local part of the allowed characters, "@", dot-separated labels
// of 1 to 63 letters, digits and inner hyphens), where a letter is matched
// case-insensitively as the expression does (a character whose case folding
// is an ASCII letter counts as that letter); an accepted address has exactly
// one "@" and no blanks or line breaks.

#include "FuzzCheck.h"
#include "FuzzText.h"

#include "app/window/account/AccountInputRules.h"

#include <QList>
#include <QStringView>

#include <cstddef>
#include <cstdint>

namespace {

using zirv::window::AccountInputRules;

bool isAsciiAlnum(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
}

// The ASCII character a character is matched as under case-insensitive
// matching, or 0 for none.
char16_t matchedAs(QChar c)
{
    if (c.unicode() < 128)
        return c.unicode();
    const QChar folded = c.toCaseFolded();
    return folded.unicode() < 128 && isAsciiAlnum(folded.unicode()) && !(folded.unicode() >= u'0' && folded.unicode() <= u'9')
        ? folded.unicode()
        : 0;
}

bool isLocalCharacter(char16_t c)
{
    return c != 0 && (isAsciiAlnum(c) || QStringView(u".!#$%&'*+/=?^_`{|}~-").contains(QChar(c)));
}

bool isLabel(QStringView label)
{
    if (label.isEmpty() || label.size() > 63)
        return false;
    for (qsizetype i = 0; i < label.size(); ++i) {
        const char16_t c = matchedAs(label[i]);
        const bool edge = i == 0 || i == label.size() - 1;
        if (!(isAsciiAlnum(c) || (!edge && c == u'-')))
            return false;
    }
    return true;
}

bool plainRule(const QString& text)
{
    const qsizetype at = text.indexOf(QLatin1Char('@'));
    if (at <= 0)
        return false;
    for (qsizetype i = 0; i < at; ++i)
        if (!isLocalCharacter(matchedAs(text[i])))
            return false;
    const QStringView domain = QStringView(text).mid(at + 1);
    for (const QStringView label : domain.split(QLatin1Char('.')))
        if (!isLabel(label))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = zirv::fuzz::textOf(data, size);

    const bool valid = AccountInputRules::isValidEmailAddress(text);
    ZIRV_FUZZ_CHECK(valid == plainRule(text), "the e-mail rule agrees with its plain reading");
    if (valid) {
        ZIRV_FUZZ_CHECK(text.count(QLatin1Char('@')) == 1, "an accepted address has one @");
        for (const QChar c : text)
            ZIRV_FUZZ_CHECK(!c.isSpace(), "an accepted address has no blanks or line breaks");
    }

    const int length = AccountInputRules::perceivedLength(text);
    ZIRV_FUZZ_CHECK(length >= 0 && length <= text.size(), "a text has at most as many perceived characters as units");
    ZIRV_FUZZ_CHECK(AccountInputRules::isValidPassword(text) == (length >= zirv::window::minimumPasswordLength),
                    "the password rule is its length rule");
    ZIRV_FUZZ_CHECK(AccountInputRules::isVerified(text, text), "a password verifies against itself");
    ZIRV_FUZZ_CHECK(!AccountInputRules::isNewPassword(text, text), "a password is not new against itself");
    return 0;
}
