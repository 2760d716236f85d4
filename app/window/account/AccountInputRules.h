#pragma once
// What the account dialogs accept as input before anything is sent. Invalid
// input never reaches the account operations: the dialog's action stays
// unusable until these rules hold. QtCore only.

#include <QString>

namespace zirv::window {

// The e-mail address rule, matched case-insensitively against the whole text
// (no trimming: leading or trailing blanks make the address invalid).
inline constexpr const char* emailAddressPattern =
    "^[a-zA-Z0-9.!#$%&'*+/=?^_`{|}~-]+@[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?"
    "(?:\\.[a-zA-Z0-9](?:[a-zA-Z0-9-]{0,61}[a-zA-Z0-9])?)*$";

// The fewest user-perceived characters a password may have.
inline constexpr int minimumPasswordLength = 4;

struct AccountInputRules {
    // The whole text matches emailAddressPattern. An expression that does not
    // compile accepts nothing.
    static bool isValidEmailAddress(const QString& text);
    // At least minimumPasswordLength user-perceived characters (grapheme
    // clusters: "e" followed by a combining accent counts once). No upper
    // limit, no character classes.
    static bool isValidPassword(const QString& text);
    // The number of user-perceived characters of `text`.
    static int perceivedLength(const QString& text);
    // The verify field equals the password exactly, character for character.
    static bool isVerified(const QString& password, const QString& verify);
    // The new password differs from the current one.
    static bool isNewPassword(const QString& current, const QString& newPassword);
};

} // namespace zirv::window
