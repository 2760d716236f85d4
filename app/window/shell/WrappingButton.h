#pragma once

#include <QPushButton>

class QLabel;

namespace zirv::window {

// A push button whose label wraps onto more lines when the button is narrow,
// instead of asking for the width of its whole text. It stays a real button:
// focusable, pressed by Space, named for accessibility by its label.
class WrappingButton : public QPushButton {
public:
    explicit WrappingButton(const QString& text, QWidget* parent = nullptr);

    QLabel* label() const { return m_label; }
    // A symbol before the label (QPushButton's own icon would be drawn over it).
    void setSymbol(const QIcon& icon);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

private:
    QLabel* m_label;
    QLabel* m_iconLabel;
};

} // namespace zirv::window
