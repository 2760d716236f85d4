#pragma once
// The program's own symbols: monochrome SVG artwork compiled in under
// ":/symbols/<name>.svg", drawn in black (white marks knock-outs) and tinted
// when rendered. Rendering goes through QSvgRenderer at the device size, so a
// symbol is sharp at every device pixel ratio. Main thread only.
//
// Names: person.crop.circle.badge.checkmark, person.crop.circle.badge.plus,
// person.crop.circle.badge.xmark, music.note, music.note.tv,
// list.bullet.rectangle.portrait, slash.circle.fill, checkmark.circle,
// network, arrow.3.trianglepath, exclamationmark.triangle, plus.circle,
// xmark.circle. Images (in their own colours): ":/images/<name>.svg",
// e.g. SubscriptionBackground.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

namespace zirv::window {

// The symbol in `tint`, rendered for every size and device pixel ratio it is
// asked for; a disabled icon is drawn at 40% opacity. A null icon for an
// unknown name.
QIcon symbolIcon(const QString& symbolName, const QColor& tint);

// The symbol fitted (aspect kept, centred) into sizeInPoints, in `tint`, as a
// pixmap of sizeInPoints × devicePixelRatio device pixels carrying that
// ratio. A null pixmap for an unknown name or an empty size.
QPixmap symbolPixmap(const QString& symbolName, QSize sizeInPoints, const QColor& tint, qreal devicePixelRatio);
// The same for a fractional size (e.g. 35.2 points): the pixmap has the
// device size rounded to whole pixels. (A name of its own: a braced size
// would make an overload ambiguous.)
QPixmap symbolPixmapF(const QString& symbolName, QSizeF sizeInPoints, const QColor& tint, qreal devicePixelRatio);

bool hasSymbol(const QString& symbolName);

// Every symbol name compiled in.
QStringList symbolNames();

// The image ":/images/<imageName>.svg" in its own colours, filling
// sizeInPoints (aspect kept, centred) at the device pixel ratio. A null
// pixmap for an unknown name.
QPixmap imagePixmap(const QString& imageName, QSize sizeInPoints, qreal devicePixelRatio);
// The image's own size (its SVG size); empty for an unknown name.
QSize imageDefaultSize(const QString& imageName);

} // namespace zirv::window
