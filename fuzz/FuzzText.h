#pragma once
// A fuzz input as a QString: first byte even, the rest as UTF-8 (what the
// wire and the keyboard give); odd, the rest as UTF-16, to reach any QChar
// (lone surrogates included).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zirv::fuzz {

inline QString textOf(const uint8_t* data, size_t size)
{
    if (size < 1)
        return {};
    const char* rest = reinterpret_cast<const char*>(data) + 1;
    const size_t length = size - 1;
    if (data[0] % 2 == 0)
        return QString::fromUtf8(rest, static_cast<qsizetype>(length));
    QString text(static_cast<qsizetype>(length / 2), Qt::Uninitialized);
    std::memcpy(text.data(), rest, length / 2 * 2);
    return text;
}

} // namespace zirv::fuzz
