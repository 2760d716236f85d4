#pragma once
// Byte counts rendered alike wherever they are shown.

#include <QString>

#include <cstdint>

namespace zirv {

// The default style: decimal units (kB, MB, GB) in the user's locale, as in
// the upload rows and their summary.
QString byteCountString(int64_t bytes);

// The 1024-based style, as in the account panel's data stored.
QString byteCountStringBinary(int64_t bytes);

// The account's data stored, a figure in megabytes of 1024 × 1024 bytes, as a
// byte count. A figure beyond a byte count's range is held at its bound
// (never wrapped round to the other sign), one that is not a number counts as
// nothing.
int64_t dataStoredBytes(double megabytes);

} // namespace zirv
