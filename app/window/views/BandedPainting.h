#pragma once
// Painting tall shapes on the main thread without waiting for other threads.
//
// Qt's raster engine splits a fill that covers 96 lines or more (a gradient,
// a long line, an antialiased outline) over its own GUI thread pool and
// waits for that pool to finish; on a busy machine those threads may not run
// for tens of milliseconds, and the main loop stalls with them. Drawn in
// bands of fewer lines, each fill stays on the painting thread: the pixels
// are the same, only the order they are written in differs.

#include <QPaintDevice>
#include <QPainter>
#include <QRegion>
#include <QRect>

#include <algorithm>

namespace zirv::window {

// Device lines per band. The raster engine goes parallel from 96 spans in
// one fill; a plain fill has one span per line, an antialiased outline up to
// three or four (its edges and its inside).
constexpr int paintBandLines = 64;
constexpr int antialiasedBandLines = 24;

// Calls `draw` once per band of `area` (in the painter's coordinates, with
// no transform of its own), each time with the painter clipped to that band
// of `bandLines` device lines; the painter's clip is restored afterwards.
// `draw` paints as it would unclipped.
template<typename Draw>
void paintInBands(QPainter& painter, const QRect& area, Draw&& draw, int bandLines = paintBandLines)
{
    const qreal ratio = painter.device() ? std::max<qreal>(1, painter.device()->devicePixelRatioF()) : 1;
    const int lines = std::max(1, static_cast<int>(bandLines / ratio));
    const bool hadClip = painter.hasClipping();
    const QRegion clip = painter.clipRegion();
    for (int top = area.top(); top <= area.bottom(); top += lines) {
        const QRect band(area.left(), top, area.width(), std::min(lines, area.bottom() - top + 1));
        if (hadClip)
            painter.setClipRegion(clip.intersected(band));
        else
            painter.setClipRect(band);
        draw();
    }
    painter.setClipRegion(clip);
    painter.setClipping(hadClip);
}

} // namespace zirv::window
