// What the account dialogs accept before anything is sent: the e-mail address
// rule, passwords counted in user-perceived characters, verification and a
// new password that differs from the current one.

#include "app/window/account/AccountInputRules.h"

#include <gtest/gtest.h>

namespace zirv::window {
namespace {

// name serves both as the test-name suffix and as the printed label. text is the whole candidate
// address. valid is the expected verdict.
struct EmailCase {
    const char* name;
    QString text;
    bool valid;
};

// gtest calls this PrintTo to show a parameter, so failures are labelled by the case name instead
// of a dump of the QString object.
void PrintTo(const EmailCase& c, std::ostream* out)
{
    *out << c.name;
}

class EmailAddressRule : public ::testing::TestWithParam<EmailCase> {};

TEST_P(EmailAddressRule, DecidesOnTheWholeText)
{
    // Streams the address on failure, since the case name alone does not show the exact
    // characters.
    EXPECT_EQ(AccountInputRules::isValidEmailAddress(GetParam().text), GetParam().valid)
        << GetParam().text.toStdString();
}

// 63 characters is the longest label these cases accept, and 64 is rejected. Both are built here
// so the two lengths differ by exactly one.
const QString label63 = QString(63, QLatin1Char('a'));
const QString label64 = QString(64, QLatin1Char('a'));

// The last argument names each instantiation after name. gtest needs these names to be unique and
// made only of letters, digits and underscores, which every name here is.
INSTANTIATE_TEST_SUITE_P(
    Cases, EmailAddressRule,
    ::testing::Values(
        EmailCase {"Plain", QStringLiteral("coach@example.org"), true},
        EmailCase {"DomainWithoutADot", QStringLiteral("coach@localhost"), true},
        EmailCase {"DigitsOnly", QStringLiteral("1@2"), true},
        EmailCase {"UpperCaseFullStopsAndPlusInTheLocalPart", QStringLiteral("Coach.Name+Gym@Example.ORG"), true},
        EmailCase {"EveryPunctuationTheLocalPartAllows", QStringLiteral("!#$%&'*+/=?^_`{|}~.-@example.org"), true},
        EmailCase {"HyphenInsideALabel", QStringLiteral("coach@my-gym.example.org"), true},
        EmailCase {"LabelOf63Characters", QStringLiteral("coach@") + label63 + QStringLiteral(".org"), true},
        EmailCase {"LabelOf64Characters", QStringLiteral("coach@") + label64 + QStringLiteral(".org"), false},
        EmailCase {"HyphenStartsTheFirstLabel", QStringLiteral("coach@-example.org"), false},
        EmailCase {"HyphenEndsTheFirstLabel", QStringLiteral("coach@example-.org"), false},
        EmailCase {"HyphenStartsALaterLabel", QStringLiteral("coach@example.-org"), false},
        EmailCase {"HyphenEndsTheLastLabel", QStringLiteral("coach@example.org-"), false},
        EmailCase {"LeadingBlank", QStringLiteral(" coach@example.org"), false},
        EmailCase {"TrailingBlank", QStringLiteral("coach@example.org "), false},
        EmailCase {"TrailingLineBreak", QStringLiteral("coach@example.org\n"), false},
        EmailCase {"BlankInside", QStringLiteral("co ach@example.org"), false},
        EmailCase {"Empty", QString(), false},
        EmailCase {"NoAtSign", QStringLiteral("coach.example.org"), false},
        EmailCase {"TwoAtSigns", QStringLiteral("coach@gym@example.org"), false},
        EmailCase {"EmptyLocalPart", QStringLiteral("@example.org"), false},
        EmailCase {"EmptyDomain", QStringLiteral("coach@"), false},
        EmailCase {"EmptyLabel", QStringLiteral("coach@example..org"), false},
        EmailCase {"TrailingFullStop", QStringLiteral("coach@example.org."), false},
        EmailCase {"UnderscoreInTheDomain", QStringLiteral("coach@my_gym.org"), false},
        EmailCase {"LettersBeyondAsciiInTheLocalPart", QStringLiteral("jürgen@example.org"), false}),
    [](const auto& info) { return std::string(info.param.name); });

// perceivedLength is the expected count of characters as the user sees them, not of UTF-16 code
// units.
struct PasswordCase {
    const char* name;
    QString text;
    int perceivedLength;
};

void PrintTo(const PasswordCase& c, std::ostream* out)
{
    *out << c.name;
}

// Parameterised like EmailAddressRule. PrintTo above again shows only the case name.
class PasswordRule : public ::testing::TestWithParam<PasswordCase> {};

TEST_P(PasswordRule, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(AccountInputRules::perceivedLength(GetParam().text), GetParam().perceivedLength);
    // Validity follows from the count alone: at least 4 perceived characters. "abc" gives 3 and is
    // refused. "    " gives 4 and is accepted, because blanks count.
    EXPECT_EQ(AccountInputRules::isValidPassword(GetParam().text), GetParam().perceivedLength >= 4);
}

// "e" with a combining acute accent: one character the user sees, two code units.
const QString eAcute = QStringLiteral("e\u0301");
// A thumbs-up with a skin tone: one character, four code units.
const QString thumbsUp = QStringLiteral("\U0001F44D\U0001F3FD");

// Counting code units would let the three-sequence cases pass: eAcute repeated three times is 6
// units and thumbsUp three times is 12, but both count 3 and are refused. "ab\r\n" is 4 units but
// 3 characters, because CR LF counts as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordRule,
    ::testing::Values(PasswordCase {"Empty", QString(), 0}, PasswordCase {"ThreeLetters", QStringLiteral("abc"), 3},
                      PasswordCase {"FourLetters", QStringLiteral("abcd"), 4},
                      PasswordCase {"FourBlanks", QStringLiteral("    "), 4},
                      PasswordCase {"ThreeCombiningSequences", eAcute.repeated(3), 3},
                      PasswordCase {"FourCombiningSequences", eAcute.repeated(4), 4},
                      PasswordCase {"ThreeEmojiWithModifiers", thumbsUp.repeated(3), 3},
                      PasswordCase {"CarriageReturnLineFeedIsOne", QStringLiteral("ab\r\n"), 3},
                      PasswordCase {"Long", QString(500, QLatin1Char('x')), 500}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison is exact: it does no case folding, no trimming and no normalisation.
TEST(VerifyRule, IsExactAndCaseSensitive)
{
    EXPECT_TRUE(AccountInputRules::isVerified(QStringLiteral("Secret1"), QStringLiteral("Secret1")));
    EXPECT_FALSE(AccountInputRules::isVerified(QStringLiteral("Secret1"), QStringLiteral("secret1")));
    EXPECT_FALSE(AccountInputRules::isVerified(QStringLiteral("Secret1"), QStringLiteral("Secret1 ")));
    // The same look, other code units: not the same password.
    EXPECT_FALSE(AccountInputRules::isVerified(QStringLiteral("caf\u00E9"), QStringLiteral("cafe\u0301")));
}

// The check is case-sensitive, so a password that differs only in case counts as new.
TEST(NewPasswordRule, DiffersFromTheCurrentOne)
{
    EXPECT_FALSE(AccountInputRules::isNewPassword(QStringLiteral("Secret1"), QStringLiteral("Secret1")));
    EXPECT_TRUE(AccountInputRules::isNewPassword(QStringLiteral("Secret1"), QStringLiteral("secret1")));
}

} // namespace
} // namespace zirv::window
