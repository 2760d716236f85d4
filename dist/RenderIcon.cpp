// Renders the scalable application icon into the fixed-size PNG copies the
// icon theme wants: render-icon SVG OUTPUT_FOLDER SIZE... writes
// OUTPUT_FOLDER/<size>x<size>/apps/<name>.png for each size.

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char** argv)
{
    // Setting the offscreen platform before QGuiApplication is built lets the tool run with no
    // display, since the application reads the variable when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // The program name, the SVG, the output folder and at least one size make four arguments, so
    // fewer is a usage error with exit code 2.
    if (arguments.size() < 4) {
        std::fprintf(stderr, "usage: render-icon SVG OUTPUT_FOLDER SIZE...\n");
        return 2;
    }
    QSvgRenderer renderer(arguments.at(1));
    if (!renderer.isValid()) {
        std::fprintf(stderr, "render-icon: cannot read %s\n", qPrintable(arguments.at(1)));
        return 1;
    }
    // completeBaseName keeps everything before the last dot, so "zirv.app.svg" names the files
    // "zirv.app.png".
    const QString name = QFileInfo(arguments.at(1)).completeBaseName();
    for (qsizetype i = 3; i < arguments.size(); ++i) {
        bool ok = false;
        const int size = arguments.at(i).toInt(&ok);
        // A size is refused unless it is a whole number from 1 to 4096, before any image is
        // allocated for it.
        if (!ok || size <= 0 || size > 4096) {
            std::fprintf(stderr, "render-icon: not a size: %s\n", qPrintable(arguments.at(i)));
            return 2;
        }
        // For folder "out" and size 48 this gives "out/48x48/apps", because the size fills both %2
        // placeholders.
        const QString folder = QStringLiteral("%1/%2x%2/apps").arg(arguments.at(2)).arg(size);
        QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            renderer.render(&painter, QRectF(0, 0, size, size));
        }
        const QString file = QStringLiteral("%1/%2.png").arg(folder, name);
        // mkpath also succeeds when the folder already exists; the first failure stops the run
        // with exit 1, and the sizes written before it stay on disk.
        if (!QDir().mkpath(folder) || !image.save(file, "PNG")) {
            std::fprintf(stderr, "render-icon: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
