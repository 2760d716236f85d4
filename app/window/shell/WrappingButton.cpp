/*
 * Places a bold, word-wrapping label, with an optional symbol label before it, inside a
 * QPushButton through a horizontal layout. The button's size comes from that layout rather than
 * from QPushButton's own text measurement. As a result, a narrower width gives a taller button as
 * the label wraps.
 */
#include "WrappingButton.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

#include <algorithm>

namespace zirv::window {

namespace {
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 6;
} // namespace

WrappingButton::WrappingButton(const QString& text, QWidget* parent)
    : QPushButton(parent), m_label(new QLabel(text, this)), m_iconLabel(new QLabel(this))
{
    // QPushButton's own text stays empty, so the accessible name is the only place the label's
    // text reaches assistive tools.
    setAccessibleName(text);
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setAlignment(Qt::AlignCenter);
    QFont bold = m_label->font();
    bold.setBold(true);
    m_label->setFont(bold);
    m_label->setForegroundRole(QPalette::ButtonText);
    m_iconLabel->hide();
    // Presses go to the button underneath.
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    row->setSpacing(6);
    row->addWidget(m_iconLabel, 0, Qt::AlignVCenter);
    row->addWidget(m_label, 1);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag, parent layouts never call heightForWidth and would cut a wrapped label to
    // one line.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappingButton::setSymbol(const QIcon& icon)
{
    // The pixmap is made at the style's button icon size and the widget's device pixel ratio. A
    // null icon hides the label, so it takes no room in the row.
    const int side = style()->pixelMetric(QStyle::PM_ButtonIconSize, nullptr, this);
    m_iconLabel->setPixmap(icon.pixmap(QSize(side, side), devicePixelRatioF()));
    m_iconLabel->setVisible(!icon.isNull());
}

QSize WrappingButton::sizeHint() const
{
    return layout()->sizeHint().expandedTo(minimumSize());
}

QSize WrappingButton::minimumSizeHint() const
{
    return layout()->minimumSize();
}

int WrappingButton::heightForWidth(int width) const
{
    // The minimum height set on the button stays a floor under whatever height the wrapped label
    // needs.
    return std::max(layout()->totalHeightForWidth(width), minimumHeight());
}

} // namespace zirv::window
