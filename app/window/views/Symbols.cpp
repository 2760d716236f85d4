/*
 * Turns SVG files from the ":/symbols" and ":/images" resources into pixmaps and icons sized for
 * the screen. Each path is parsed at most once into a renderer kept in a function-static cache,
 * and the cache also records a null entry for missing or invalid files. Symbols are rendered, then
 * recoloured so their dark artwork takes the caller's tint; images keep their own colours.
 * symbolIcon wraps the same render-and-tint path in an icon engine, which renders again for each
 * size and mode it is asked for and fades the tint when disabled.
 */
#include "app/window/views/Symbols.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace zirv::window {

namespace {

QString symbolPath(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

QString imagePath(const QString& name)
{
    return QStringLiteral(":/images/") + name + QStringLiteral(".svg");
}

// One parsed renderer per file; null when the file is missing or invalid.
QSvgRenderer* renderer(const QString& path)
{
    // Null entries are kept too, so a missing file is checked only once; entries are never
    // removed, so a returned pointer stays valid for the rest of the process.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(path);
    if (it == renderers.end()) {
        std::shared_ptr<QSvgRenderer> loaded;
        if (QFile::exists(path)) {
            loaded = std::make_shared<QSvgRenderer>(path);
            if (!loaded->isValid())
                loaded.reset();
        }
        it = renderers.insert(path, loaded);
    }
    return it->get();
}

QSize deviceSize(QSize sizeInPoints, qreal devicePixelRatio)
{
    // Integer point sizes round up so the artwork is never cut short: 35 points at ratio 1.5 gives
    // ceil(52.5) = 53 pixels.
    return QSize(static_cast<int>(std::ceil(sizeInPoints.width() * devicePixelRatio)),
                 static_cast<int>(std::ceil(sizeInPoints.height() * devicePixelRatio)));
}

QSize deviceSize(QSizeF sizeInPoints, qreal devicePixelRatio)
{
    // Fractional point sizes round to the nearest pixel instead: 35.2 at ratio 2 gives
    // lround(70.4) = 70.
    return QSize(static_cast<int>(std::lround(sizeInPoints.width() * devicePixelRatio)),
                 static_cast<int>(std::lround(sizeInPoints.height() * devicePixelRatio)));
}

// The SVG fitted into an image of `pixels`, aspect kept, centred.
QImage render(QSvgRenderer& svg, QSize pixels)
{
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSizeF natural = svg.viewBoxF().size();
    // Without a viewBox, the SVG's declared width and height give the aspect ratio.
    if (natural.isEmpty())
        natural = svg.defaultSize();
    const QSizeF fitted = natural.scaled(QSizeF(pixels), Qt::KeepAspectRatio);
    // A 24 × 12 artwork fitted into 53 × 53 becomes 53 × 26.5, placed 13.25 pixels from the top.
    const QRectF target(QPointF((pixels.width() - fitted.width()) / 2, (pixels.height() - fitted.height()) / 2),
                        fitted);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    svg.render(&painter, target);
    return image;
}

// Black artwork becomes `tint`; white becomes transparent; greys (the
// anti-aliased edges between the two) fade accordingly.
void tintImage(QImage& image, const QColor& tint)
{
    // The straight-alpha format lets qGray read the true colour of each pixel rather than a colour
    // already multiplied by its alpha.
    image = image.convertToFormat(QImage::Format_ARGB32);
    const int tr = tint.red(), tg = tint.green(), tb = tint.blue();
    const double tintAlpha = tint.alphaF();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 0) {
                line[x] = 0;
                continue;
            }
            // Gray 0 gives ink 1, so the pixel keeps its full alpha; a grey of 128 at alpha 255
            // under an opaque tint gets alpha lround(255 × 0.498) = 127.
            const double ink = 1.0 - qGray(pixel) / 255.0;
            line[x] = qRgba(tr, tg, tb, static_cast<int>(std::lround(alpha * ink * tintAlpha)));
        }
    }
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Renders a symbol into `pixels` device pixels, tinted.
QPixmap tintedPixmap(const QString& symbolName, QSize pixels, const QColor& tint, qreal devicePixelRatio)
{
    QSvgRenderer* svg = symbolName.isEmpty() ? nullptr : renderer(symbolPath(symbolName));
    // An empty name, an unknown symbol, an empty size or a non-positive ratio gives a null pixmap.
    if (!svg || pixels.isEmpty() || devicePixelRatio <= 0)
        return {};
    QImage image = render(*svg, pixels);
    tintImage(image, tint);
    QPixmap pixmap = QPixmap::fromImage(image);
    // With the ratio set, the pixmap reports its size in points, so it is drawn one device pixel
    // per image pixel.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

class SymbolIconEngine : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor tint) : m_name(std::move(name)), m_tint(std::move(tint)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        // The pixmap is rendered at the target device's own ratio so it stays sharp; without a
        // device it falls back to 1.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, symbolPixmap(m_name, rect.size(), tintFor(mode), ratio));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) override
    {
        // At ratio 1, the requested size is taken directly as pixels.
        return symbolPixmap(m_name, size, tintFor(mode), 1.0);
    }

    // QIcon asks with the size in device pixels already.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override
    {
        // The size is rendered as pixels at ratio 1 so it is not multiplied by the scale a second
        // time; the scale is only attached afterwards.
        QPixmap pixmap = symbolPixmap(m_name, size, tintFor(mode), 1.0);
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    // Any requested size is honoured, since the SVG scales freely.
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    QString key() const override { return QStringLiteral("zirv-symbol"); }
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_tint); }
    QString iconName() override { return m_name; }
    bool isNull() override { return !hasSymbol(m_name); }

private:
    QColor tintFor(QIcon::Mode mode) const
    {
        QColor tint = m_tint;
        if (mode == QIcon::Disabled)
            tint.setAlphaF(tint.alphaF() * 0.4F);
        return tint;
    }

    QString m_name;
    QColor m_tint;
};

} // namespace

bool hasSymbol(const QString& symbolName)
{
    return !symbolName.isEmpty() && renderer(symbolPath(symbolName)) != nullptr;
}

QStringList symbolNames()
{
    QStringList names;
    for (const QString& file : QDir(QStringLiteral(":/symbols")).entryList({QStringLiteral("*.svg")}, QDir::Files))
        names.append(file.chopped(4));
    return names;
}

QPixmap symbolPixmap(const QString& symbolName, QSize sizeInPoints, const QColor& tint, qreal devicePixelRatio)
{
    if (sizeInPoints.isEmpty() || devicePixelRatio <= 0)
        return {};
    return tintedPixmap(symbolName, deviceSize(sizeInPoints, devicePixelRatio), tint, devicePixelRatio);
}

QPixmap symbolPixmapF(const QString& symbolName, QSizeF sizeInPoints, const QColor& tint, qreal devicePixelRatio)
{
    if (sizeInPoints.isEmpty() || devicePixelRatio <= 0)
        return {};
    return tintedPixmap(symbolName, deviceSize(sizeInPoints, devicePixelRatio), tint, devicePixelRatio);
}

QIcon symbolIcon(const QString& symbolName, const QColor& tint)
{
    // An unknown name gives a null QIcon rather than an engine that would paint nothing.
    if (!hasSymbol(symbolName))
        return {};
    return QIcon(new SymbolIconEngine(symbolName, tint));
}

QPixmap imagePixmap(const QString& imageName, QSize sizeInPoints, qreal devicePixelRatio)
{
    QSvgRenderer* svg = imageName.isEmpty() ? nullptr : renderer(imagePath(imageName));
    if (!svg || sizeInPoints.isEmpty() || devicePixelRatio <= 0)
        return {};
    // Images are not tinted; they keep the colours in their file.
    QPixmap pixmap = QPixmap::fromImage(render(*svg, deviceSize(sizeInPoints, devicePixelRatio)));
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QSize imageDefaultSize(const QString& imageName)
{
    QSvgRenderer* svg = imageName.isEmpty() ? nullptr : renderer(imagePath(imageName));
    // The SVG's declared size, or an invalid QSize when the image cannot be found or loaded.
    return svg ? svg->defaultSize() : QSize();
}

} // namespace zirv::window
