// The baseline of the window's start-up: a bare Qt Widgets window of the
// same size with a label, which prints "first-paint" on standard output right
// after its first paint, as zirv2 does with ZIRV_FIRST_PAINT_PROBE=1.

#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
protected:
    void paintEvent(QPaintEvent* event) override
    {
        QWidget::paintEvent(event);
        if (m_painted)
            return;
        m_painted = true;
        std::fputs("first-paint\n", stdout);
        std::fflush(stdout);
    }

private:
    bool m_painted = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    Window window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Drop files here")));
    window.resize(900, 600);
    window.show();
    return app.exec();
}
