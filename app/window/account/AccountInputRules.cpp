/*
 * Implements the input checks the account dialogs run before sending anything: an e-mail match
 * over the whole text, a password length counted in grapheme clusters, and exact equality or
 * difference between two passwords.
 */
#include "AccountInputRules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace zirv::window {

bool AccountInputRules::isValidEmailAddress(const QString& text)
{
    static const QRegularExpression expression(QString::fromLatin1(emailAddressPattern),
                                               QRegularExpression::CaseInsensitiveOption);
    if (!expression.isValid())
        return false;
    const QRegularExpressionMatch match = expression.match(text);
    // "$" also matches before a final line break; the whole text must match.
    return match.hasMatch() && match.capturedStart(0) == 0 && match.capturedEnd(0) == text.size();
}

int AccountInputRules::perceivedLength(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Counts each boundary after the start, one per cluster: "abcd" gives 4, and an empty text
    // gives 0, which fails the minimum of 4.
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

bool AccountInputRules::isValidPassword(const QString& text)
{
    return perceivedLength(text) >= minimumPasswordLength;
}

bool AccountInputRules::isVerified(const QString& password, const QString& verify)
{
    return password == verify;
}

bool AccountInputRules::isNewPassword(const QString& current, const QString& newPassword)
{
    return current != newPassword;
}

} // namespace zirv::window
