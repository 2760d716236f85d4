#pragma once
// Painting tall shapes on the main thread without waiting for other threads.
//
// Qt's raster engine splits a fill of 96 spans or more (a gradient, a long
// line, an antialiased outline: one to four spans per line) over its own GUI
// thread pool and waits for that pool to finish; on a busy machine those
// threads may not run for tens of milliseconds, and the main loop stalls
// with them. Drawn into bands of fewer lines, one small image each, then
// copied in place, each fill stays on the painting thread.

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QRect>

#include <algorithm>
#include <cmath>

namespace zirv::window {

// Device lines per band, for plain fills and for antialiased outlines.
constexpr int paintBandLines = 64;
constexpr int antialiasedBandLines = 24;

// Paints `area` of `painter`'s device (in its coordinates, with no transform
// of its own) band by band: `draw(QPainter&)` is called once per band of
// `bandLines` device lines with a painter on that band, in the same
// coordinates and with the same pen, brush, font and hints as `painter`, and
// draws as it would on `painter` itself. The band is then drawn over the
// device, as what `draw` paints would be.
template<typename Draw>
void paintInBands(QPainter& painter, const QRect& area, Draw&& draw, int bandLines = paintBandLines)
{
    const qreal ratio = painter.device() ? std::max<qreal>(1, painter.device()->devicePixelRatioF()) : 1;
    // At a fractional scale band edges would fall between device pixels and
    // show as seams: painted in one piece there.
    if (ratio != std::floor(ratio)) {
        draw(painter);
        return;
    }
    const int lines = std::max(1, static_cast<int>(bandLines / ratio));
    for (int top = area.top(); top <= area.bottom(); top += lines) {
        const QRect band(area.left(), top, area.width(), std::min(lines, area.bottom() - top + 1));
        QImage image(band.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        {
            QPainter bandPainter(&image);
            bandPainter.setRenderHints(painter.renderHints());
            bandPainter.setPen(painter.pen());
            bandPainter.setBrush(painter.brush());
            bandPainter.setFont(painter.font());
            bandPainter.setLayoutDirection(painter.layoutDirection());
            bandPainter.translate(-band.topLeft());
            draw(bandPainter);
        }
        painter.drawImage(band.topLeft(), image);
    }
}

} // namespace zirv::window
