// The symbols and images compiled in, and the palette's appearances.

#include "app/window/views/Palette.h"
#include "app/window/views/Symbols.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPalette>

#include <cmath>

namespace zirv::window {
namespace {

// Every symbol name the program draws must be compiled in; the rendering test walks this list.
const QStringList requiredSymbols = {
    QStringLiteral("person.crop.circle.badge.checkmark"), QStringLiteral("person.crop.circle.badge.plus"),
    QStringLiteral("person.crop.circle.badge.xmark"),     QStringLiteral("music.note"),
    QStringLiteral("music.note.tv"),                      QStringLiteral("list.bullet.rectangle.portrait"),
    QStringLiteral("slash.circle.fill"),                  QStringLiteral("checkmark.circle"),
    QStringLiteral("network"),                            QStringLiteral("arrow.3.trianglepath"),
    QStringLiteral("exclamationmark.triangle"),           QStringLiteral("plus.circle"),
    QStringLiteral("xmark.circle"),
};

// Pixels drawn, and whether every drawn pixel has the tint's colour.
struct Ink {
    int pixels = 0;
    bool onlyTint = true;
};

// Counts every pixel with any alpha, but compares only nearly opaque ones (alpha above 200) with
// the tint, since antialiased edge pixels lose precision when un-premultiplied.
Ink inkOf(const QPixmap& pixmap, const QColor& tint)
{
    Ink ink;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ++ink.pixels;
            // Un-premultiplying rounds; solid pixels must match within that rounding.
            if (qAlpha(p) > 200 && (std::abs(qRed(p) - tint.red()) > 3 || std::abs(qGreen(p) - tint.green()) > 3
                                     || std::abs(qBlue(p) - tint.blue()) > 3))
                ink.onlyTint = false;
        }
    return ink;
}

// For each listed symbol at ratios 1 and 2, the pixmap is sized in device pixels (35×35, then
// 70×70), records its ratio, and has solid ink in the tint covering more than a twentieth of the
// square (61 of 1225 pixels at ratio 1, 245 of 4900 at ratio 2) but not all of it.
TEST(Symbols, EveryNameRendersTintedAtOneAndTwoTimes)
{
    const QColor tint(0x2B, 0x59, 0xC3);
    for (const QString& name : requiredSymbols) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(hasSymbol(name));
        for (qreal ratio : {1.0, 2.0}) {
            const QPixmap pixmap = symbolPixmap(name, QSize(35, 35), tint, ratio);
            ASSERT_FALSE(pixmap.isNull());
            EXPECT_EQ(pixmap.size(), QSize(35, 35) * ratio);
            EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
            const Ink ink = inkOf(pixmap, tint);
            // Something is drawn, and not the whole square.
            EXPECT_GT(ink.pixels, static_cast<int>(35 * 35 * ratio * ratio / 20));
            EXPECT_LT(ink.pixels, static_cast<int>(35 * 35 * ratio * ratio));
            EXPECT_TRUE(ink.onlyTint);
        }
    }
    // The compiled set may hold more names than the required list, never fewer.
    EXPECT_TRUE(symbolNames().size() >= requiredSymbols.size());
}

// Asked for 20×20 at ratio 2.0, the icon yields a 40×40 pixmap that records the ratio and has some
// ink.
TEST(Symbols, IconRendersAtTheDevicePixelRatioAskedFor)
{
    const QIcon icon = symbolIcon(QStringLiteral("network"), Qt::black);
    ASSERT_FALSE(icon.isNull());
    const QPixmap sharp = icon.pixmap(QSize(20, 20), 2.0);
    EXPECT_EQ(sharp.size(), QSize(40, 40));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_GT(inkOf(sharp, Qt::black).pixels, 0);
}

// 35.2 points at ratio 2.0 is 70.4 device pixels and comes out as 70; at ratio 1.0 it comes out as
// 35.
TEST(Symbols, FractionalSizesRoundToWholeDevicePixels)
{
    // The menu buttons' 35.2-point symbol.
    const QPixmap sharp = symbolPixmapF(QStringLiteral("checkmark.circle"), QSizeF(35.2, 35.2), Qt::white, 2.0);
    EXPECT_EQ(sharp.size(), QSize(70, 70));
    EXPECT_EQ(sharp.devicePixelRatio(), 2.0);
    EXPECT_EQ(symbolPixmapF(QStringLiteral("checkmark.circle"), QSizeF(35.2, 35.2), Qt::white, 1.0).size(),
              QSize(35, 35));
}

// Unknown and empty names are both reported absent, and give a null pixmap and a null icon instead
// of a blank image.
TEST(Symbols, UnknownNamesGiveNothing)
{
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
    EXPECT_FALSE(hasSymbol(QString()));
    EXPECT_TRUE(symbolPixmap(QStringLiteral("no.such.symbol"), QSize(10, 10), Qt::black, 1).isNull());
    EXPECT_TRUE(symbolIcon(QStringLiteral("no.such.symbol"), Qt::black).isNull());
}

// On the 48×48 image, (24, 24) is the centre, where the slash runs; (24, 10) lies in the filled
// circle above it.
TEST(Symbols, KnockOutsStayTransparent)
{
    // The slash through the filled circle is cut out: its middle is empty.
    const QImage image =
        symbolPixmap(QStringLiteral("slash.circle.fill"), QSize(48, 48), Qt::red, 1).toImage();
    EXPECT_EQ(qAlpha(image.pixel(24, 24)), 0);
    EXPECT_EQ(qAlpha(image.pixel(24, 10)), 255);
}

// The image has a non-empty default size, and its centre pixel is fully opaque at both ratios.
TEST(Images, SubscriptionBackgroundRendersInItsOwnColours)
{
    EXPECT_FALSE(imageDefaultSize(QStringLiteral("SubscriptionBackground")).isEmpty());
    for (qreal ratio : {1.0, 2.0}) {
        const QPixmap pixmap = imagePixmap(QStringLiteral("SubscriptionBackground"), QSize(160, 60), ratio);
        ASSERT_FALSE(pixmap.isNull());
        EXPECT_EQ(pixmap.size(), QSize(160, 60) * ratio);
        const QImage image = pixmap.toImage();
        EXPECT_EQ(qAlpha(image.pixel(image.width() / 2, image.height() / 2)), 255);
    }
}

// The override switches isDarkAppearance and the application palette together, with
// colour(windowBackground) equal to the palette's Window colour; an alpha argument sets only the
// alpha, so system red at 0.5 keeps a red channel of 0xFF; nullopt drops the override.
TEST(Palette, OverrideSwitchesAppearanceAndApplicationPalette)
{
    setAppearanceOverride(true);
    EXPECT_TRUE(isDarkAppearance());
    EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_EQ(colour(NamedColour::windowBackground), QApplication::palette().color(QPalette::Window));
    const QColor darkAction = colour(NamedColour::action);

    setAppearanceOverride(false);
    EXPECT_FALSE(isDarkAppearance());
    EXPECT_GT(QApplication::palette().color(QPalette::Window).lightness(), 128);
    EXPECT_NE(colour(NamedColour::action), darkAction);
    EXPECT_NEAR(colour(NamedColour::impact, 0.6).alphaF(), 0.6, 0.01);
    EXPECT_EQ(colourOf(DisplayColour{SystemColour::red, 0.5}).red(), 0xFF);
    EXPECT_NEAR(colourOf(DisplayColour{SystemColour::red, 0.5}).alphaF(), 0.5, 0.01);

    setAppearanceOverride(std::nullopt);
}

// White text stays readable on the program's coloured boxes in both
// appearances, also with the messages' 60% box over the window background.
TEST(Palette, TextOnColouredBoxesIsReadable)
{
    // The WCAG relative luminance of a colour, with its sRGB channels linearised first.
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    // Composites a translucent top colour onto an opaque bottom one; a 0.6 alpha, for example,
    // takes 60% of the top and 40% of the bottom.
    auto over = [](const QColor& top, const QColor& bottom) {
        const double a = top.alphaF();
        return QColor::fromRgbF(static_cast<float>(top.redF() * a + bottom.redF() * (1 - a)),
                                static_cast<float>(top.greenF() * a + bottom.greenF() * (1 - a)),
                                static_cast<float>(top.blueF() * a + bottom.blueF() * (1 - a)));
    };
    // The WCAG contrast ratio (lighter + 0.05) / (darker + 0.05): white against black gives 1.05 /
    // 0.05 = 21.
    auto contrast = [&](const QColor& a, const QColor& b) {
        const double la = luminance(a), lb = luminance(b);
        return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
    };
    // Text on the solid boxes needs 4.5, text on the 60% message boxes composited over the window
    // needs 3.0, and the primary colour on the window needs 7.0.
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        setAppearanceOverride(dark);
        const QColor window = colour(NamedColour::windowBackground);
        EXPECT_GE(contrast(colour(NamedColour::actionText), colour(NamedColour::action)), 4.5);
        EXPECT_GE(contrast(colour(NamedColour::actionTextReversed), colour(NamedColour::actionComplementary)), 4.5);
        EXPECT_GE(contrast(colour(NamedColour::actionText), over(colour(NamedColour::impact, 0.6), window)), 3.0);
        EXPECT_GE(contrast(colour(NamedColour::actionDestructiveText),
                           over(colour(NamedColour::actionDestructive, 0.6), window)),
                  3.0);
        EXPECT_GE(contrast(colour(NamedColour::primary), window), 7.0);
    }
    setAppearanceOverride(std::nullopt);
}

} // namespace
} // namespace zirv::window
