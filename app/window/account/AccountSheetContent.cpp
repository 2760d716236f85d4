/*
 * Builds the widgets of an account sheet: a frame with a centred title and a Close button that
 * emits dismissed, wrapped around a body that draws one dialog model. Request bodies make one line
 * edit and one rule label per model field, feed typed text into the model, mirror its stored text
 * back, and follow its usable, opacity and busy signals to dim the action, disable the form and
 * show the busy overlay. Return in a field presses the model. makeAccountSheetContent picks the
 * body from the dialog kind, links the model's closeRequested to dismissed, and calls setUp last
 * so that focus and tab order cover the finished body.
 */
#include "AccountSheetContent.h"

#include "AccountDialogKeys.h"

#include "app/window/views/Palette.h"
#include "app/window/views/SharedViews.h"
#include "backend/i18n/LocalisedMessage.h"

#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace zirv::window {

namespace {

// Pixel sizes: scrollMargin pads the header sides and the scrolled content, formMargin and spacing
// lay out the form, and tappableSize is the least height of each entry field.
constexpr int scrollMargin = 16;
constexpr int formMargin = 8;
constexpr QSize formMinimumSize {600, 400};
constexpr int tappableSize = 40;
constexpr int spacing = 4;

// Asks for room for its whole content (a plain scroll area caps its size
// hint), so the sheet opens large enough and scrolls only when made smaller.
class FittingScrollArea : public QScrollArea {
public:
    explicit FittingScrollArea(QWidget* content, QWidget* parent = nullptr) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setWidget(content);
        // The background of what lies below shows through.
        viewport()->setAutoFillBackground(false);
        content->setAutoFillBackground(false);
    }

    // The hint is the largest of the content's size hint, minimum size hint and minimum size,
    // raised to the height the content needs at that width when its height depends on width, plus
    // twice frameWidth(); a 600×400 content with a 1-pixel frame would ask for 602×402.
    QSize sizeHint() const override
    {
        const int frame = 2 * frameWidth();
        const QWidget* content = widget();
        QSize hint = content->sizeHint().expandedTo(content->minimumSizeHint()).expandedTo(content->minimumSize());
        if (content->hasHeightForWidth())
            hint.setHeight(std::max(hint.height(), content->heightForWidth(hint.width())));
        return hint + QSize(frame, frame);
    }

    bool hasHeightForWidth() const override { return widget()->hasHeightForWidth(); }

    // Takes the frame off the offered width, never going below the content's own minimum width,
    // asks the content for its height there and adds the frame back.
    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        return widget()->heightForWidth(std::max(width - frame, widget()->minimumSize().width())) + frame;
    }
};

} // namespace

// ---------------------------------------------------------------------------
// The frame

AccountSheetContent::AccountSheetContent(QWidget* parent) : QWidget(parent) {}

// Meant to run once, after the body is complete: it installs this widget's layout, places the body
// under the header, chains the last focus widget to Close and gives the first focus widget the
// focus.
void AccountSheetContent::setUp(const QString& title, QWidget* body, QWidget* firstFocus, QWidget* lastFocus)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* headerLayout = new QGridLayout(header);
    headerLayout->setContentsMargins(scrollMargin, 12, scrollMargin, 4);
    m_title = new QLabel(title, header);
    m_title->setObjectName(QStringLiteral("title"));
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setAccessibleName(title);
    m_close = new QPushButton(localisedMessage(accountKey::closeAction,
                                               QStringLiteral("The action button title to close a screen")),
                              header);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAccessibleName(m_close->text());
    // Return in a field belongs to the dialog's action, never to Close.
    m_close->setAutoDefault(false);
    m_close->setDefault(false);
    // The title stays centred on the whole width; Close sits over its right end.
    headerLayout->addWidget(m_title, 0, 0);
    headerLayout->addWidget(m_close, 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    // Close only emits dismissed; it calls no cancel on the model, so a request in flight carries
    // on.
    connect(m_close, &QPushButton::clicked, this, &AccountSheetContent::dismissed);
    // Needed here because m_close did not exist when the constructor ran; later palette changes
    // reach applyColours through changeEvent.
    applyColours();

    layout->addWidget(header);
    m_body = body;
    // The frame takes ownership of the body, so the body and the model it holds go with the frame.
    body->setParent(this);
    layout->addWidget(body, 1);

    m_firstFocus = firstFocus;
    // A null lastFocus leaves Close where the default tab order puts it.
    if (lastFocus)
        setTabOrder(lastFocus, m_close);
    if (m_firstFocus)
        m_firstFocus->setFocus(Qt::OtherFocusReason);
}

void AccountSheetContent::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous shows, such as restoring a minimised window, keep the focus the user left; shows
    // made by the program move it back to the first widget.
    if (m_firstFocus && !event->spontaneous())
        m_firstFocus->setFocus(Qt::OtherFocusReason);
}

void AccountSheetContent::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyColours();
}

// Does nothing before setUp has made the Close button; the named colours are read again on every
// call, so a palette change restyles it.
void AccountSheetContent::applyColours()
{
    if (!m_close)
        return;
    // A prominent, bordered button with rounded corners.
    m_close->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: 1px solid %1;"
                                          " border-radius: 6px; padding: 4px 14px; }"
                                          " QPushButton:pressed { background-color: %3; }"
                                          " QPushButton:focus { border: 2px solid %4; }")
                               .arg(colour(NamedColour::action).name(QColor::HexArgb),
                                    colour(NamedColour::actionText).name(QColor::HexArgb),
                                    colour(NamedColour::action, 0.8).name(QColor::HexArgb),
                                    colour(NamedColour::accent).name(QColor::HexArgb)));
}

// ---------------------------------------------------------------------------
// Request dialogs

AccountRequestBodyView::AccountRequestBodyView(std::unique_ptr<AccountRequestDialogModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    // Has no parent until the scroll area takes it as its widget.
    auto* content = new QWidget;
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(scrollMargin, scrollMargin, scrollMargin, 0);

    // The layer: the form, and the busy overlay over it.
    auto* layer = new QWidget(content);
    layer->setObjectName(QStringLiteral("layer"));
    auto* layerLayout = new QVBoxLayout(layer);
    layerLayout->setContentsMargins(0, 0, 0, 0);

    m_form = new QWidget(layer);
    m_form->setObjectName(QStringLiteral("form"));
    // The form's 600×400 minimum keeps the sheet from shrinking below it; the scroll area scrolls
    // instead.
    m_form->setMinimumSize(formMinimumSize);
    auto* form = new QVBoxLayout(m_form);
    form->setContentsMargins(formMargin, formMargin, formMargin, formMargin);
    form->setSpacing(spacing);

    const std::vector<AccountField>& fields = m_model->fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const AccountField& field = fields[i];
        // Masked fields get the secure entry view; both are used only through QLineEdit.
        QLineEdit* edit = field.masked ? static_cast<QLineEdit*>(new DataEntrySecureFieldView(field.placeholderText))
                                       : static_cast<QLineEdit*>(new DataEntryTextFieldView(field.placeholderText));
        edit->setParent(m_form);
        edit->setObjectName(field.name);
        edit->setAccessibleName(field.placeholderText);
        edit->setMinimumHeight(tappableSize);
        // Lets eventFilter see each field's key presses so that Return presses the action.
        edit->installEventFilter(this);
        const int index = static_cast<int>(i);
        // The index ties each edit to the model's field of the same position, which is also its
        // place in m_fields and m_rules.
        connect(edit, &QLineEdit::textChanged, m_model.get(),
                [model = m_model.get(), index](const QString& text) { model->setFieldText(index, text); });
        form->addWidget(edit);
        m_fields.append(edit);
        // While the action is hidden or dimmed, this says why.
        auto* rule = new QLabel(m_form);
        rule->setObjectName(field.name + QStringLiteral("Rule"));
        rule->setTextFormat(Qt::PlainText);
        rule->setWordWrap(true);
        rule->hide();
        form->addWidget(rule);
        m_rules.append(rule);
    }
    connect(m_model.get(), &AccountRequestDialogModel::fieldTextChanged, this, [this](int index, const QString& text) {
        if (index >= 0 && index < m_fields.size() && m_fields[index]->text() != text)
            m_fields[index]->setText(text);
        applyRules();
    });
    // Tab goes through the fields in model order, then on to the action's first button.
    for (qsizetype i = 1; i < m_fields.size(); ++i)
        setTabOrder(m_fields[i - 1], m_fields[i]);

    m_action = new ZIRVPanelMenuList(m_form);
    m_action->setColours(NamedColour::action, NamedColour::actionText);
    m_action->setCloseMenu(&m_ignore);
    // The list holds the model's single action, whose handler presses the model.
    m_action->setPanelMenuActionsGroup({m_model->action()});
    form->addWidget(m_action);
    if (!m_fields.isEmpty() && !m_action->buttons().isEmpty())
        setTabOrder(m_fields.last(), m_action->buttons().first());

    form->addStretch(1);
    m_message = new NetworkResponseMessageWidget(m_model->responseMessage(), m_form);
    form->addWidget(m_message);
    layerLayout->addWidget(m_form);

    // Lies over the whole layer (it follows its parent's size).
    m_overlay = new NetworkBusyOverlayWidget(m_model->busyOverlay(), layer);
    m_overlay->setObjectName(QStringLiteral("busyOverlay"));
    // Stays hidden until applyBusy sees the model busy.
    m_overlay->hide();

    contentLayout->addWidget(layer);
    outer->addWidget(new FittingScrollArea(content, this));

    connect(m_model.get(), &AccountRequestDialogModel::actionUsableChanged, this, [this] { applyAction(); });
    connect(m_model.get(), &AccountRequestDialogModel::actionOpacityChanged, this, [this] { applyAction(); });
    connect(m_model.get(), &AccountRequestDialogModel::isNetworkProcessingChanged, this, [this] { applyBusy(); });
    connect(m_model.get(), &AccountRequestDialogModel::requestStarted, this, [this] {
        // The focus leaves the fields; it comes back to the same field after.
        m_focusBeforeRequest = nullptr;
        // Every field drops the focus, and the one that held it is kept for applyBusy to restore.
        for (QLineEdit* field : std::as_const(m_fields)) {
            if (field->hasFocus())
                m_focusBeforeRequest = field;
            field->clearFocus();
        }
    });
    // Brings the widgets in line with the model's starting state, since the change signals fire
    // only on later changes.
    applyAction();
    applyBusy();
}

AccountRequestBodyView::~AccountRequestBodyView()
{
    // The widgets drawing the model's parts go before the model.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

QWidget* AccountRequestBodyView::firstInTabOrder() const
{
    // Null when the model has no fields; setUp then focuses nothing at first.
    return m_fields.isEmpty() ? nullptr : m_fields.first();
}

QWidget* AccountRequestBodyView::lastInTabOrder() const
{
    const QList<QAbstractButton*> buttons = m_action->buttons();
    // The action's last button, or the last field when the list has no buttons; setUp chains it to
    // Close.
    return buttons.isEmpty() ? static_cast<QWidget*>(m_fields.last()) : buttons.last();
}

bool AccountRequestBodyView::eventFilter(QObject* watched, QEvent* event)
{
    // qobject_cast yields null for anything but a line edit, so only the body's own fields match.
    if (event->type() == QEvent::KeyPress && m_fields.contains(qobject_cast<QLineEdit*>(watched))) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Return is consumed even when the model declines the press, which it does while the
            // action is unusable.
            m_model->press();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void AccountRequestBodyView::applyAction()
{
    // Both model signals lead here because the list needs opacity and enabled state together: an
    // unusable change-password action shows at 0.3 and takes no presses.
    m_action->setActionOpacity(m_model->actionOpacity());
    m_action->setEnabled(m_model->actionUsable());
}

void AccountRequestBodyView::applyRules()
{
    // Refreshes every rule label, not only the changed field's; a label shows only while the model
    // reports an unmet rule for its field.
    for (qsizetype i = 0; i < m_rules.size(); ++i) {
        const QString rule = m_model->unmetRule(static_cast<int>(i));
        m_rules[i]->setText(rule);
        m_rules[i]->setVisible(!rule.isEmpty());
    }
}

void AccountRequestBodyView::applyBusy()
{
    const bool busy = m_model->isNetworkProcessing();
    // Under the overlay nothing of the form takes keys or presses.
    m_form->setEnabled(!busy);
    m_overlay->setVisible(busy);
    if (busy) {
        // Raising keeps the overlay drawn above the form it covers.
        m_overlay->raise();
        // The cancel button takes the focus only when it is actually shown inside the overlay.
        if (QPushButton* cancel = m_overlay->cancelButton(); cancel && cancel->isVisibleTo(m_overlay))
            cancel->setFocus(Qt::OtherFocusReason);
    } else if (m_focusBeforeRequest) {
        m_focusBeforeRequest->setFocus(Qt::OtherFocusReason);
        m_focusBeforeRequest = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Log out

LogoutAccountBodyView::LogoutAccountBodyView(std::unique_ptr<LogoutAccountModel> model, QWidget* parent)
    : QWidget(parent), m_model(std::move(model))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new StandardBackgroundView(this);
    outer->addWidget(background);
    auto* backgroundLayout = new QVBoxLayout(background);
    backgroundLayout->setContentsMargins(0, 0, 0, 0);

    auto* content = new QWidget;
    // Gives the log-out content the same 600-pixel minimum width as the request forms.
    content->setMinimumWidth(formMinimumSize.width());
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(scrollMargin, scrollMargin, scrollMargin, scrollMargin);
    layout->setSpacing(scrollMargin);

    m_explanation = new QLabel(m_model->explanation(), content);
    m_explanation->setObjectName(QStringLiteral("explanation"));
    m_explanation->setWordWrap(true);
    m_explanation->setTextFormat(Qt::PlainText);
    layout->addWidget(m_explanation);

    m_action = new ZIRVPanelMenuList(content);
    m_action->setColours(NamedColour::action, NamedColour::actionText);
    m_action->setCloseMenu(&m_ignore);
    // The list holds the model's single action; pressing it logs out and asks the sheet to close.
    m_action->setPanelMenuActionsGroup({m_model->action()});
    layout->addWidget(m_action);
    layout->addStretch(1);

    backgroundLayout->addWidget(new FittingScrollArea(content, background));
}

LogoutAccountBodyView::~LogoutAccountBodyView()
{
    // The action's handler refers to the model: the widgets go first.
    qDeleteAll(findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
}

// ---------------------------------------------------------------------------

QSize fittingSheetSize(const QWidget* window)
{
    // Starts from the window's own hint, raised to the height its layout needs at that width; a
    // 616×480 hint whose layout needs 520 at 616 wide gives 616×520.
    QSize wanted = window->sizeHint().expandedTo(window->minimumSizeHint());
    if (const QLayout* layout = window->layout(); layout && layout->hasHeightForWidth())
        wanted.setHeight(std::max(wanted.height(), layout->totalHeightForWidth(wanted.width())));
    // Measures against the screen of the parent's top-level window, or the window's own when it
    // has no parent; with no screen the wanted size is returned unbounded.
    const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : window;
    const QScreen* screen = parent->screen();
    if (!screen)
        return wanted;
    const QSize available = screen->availableGeometry().size();
    // Content taller than the screen will scroll, so a scroll bar's width is added first to keep
    // it from being squeezed: 616×1200 on a 1440×900 area with a 16-pixel bar becomes 632×1200,
    // then 632×900.
    if (wanted.height() > available.height())
        wanted.rwidth() += window->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, window);
    return wanted.boundedTo(available);
}

AccountSheetContent* makeAccountSheetContent(int accountDialogKind, QWidget* parent)
{
    const AccountDialogKind kind = accountDialogKindOf(accountDialogKind);
    // Kinds other than 1 to 4 get a bare frame without setUp, and the process-wide environment is
    // never asked for.
    if (kind == AccountDialogKind::none)
        return new AccountSheetContent(parent);
    return makeAccountSheetContent(accountDialogKind, AccountDialogEnvironment::processWide(), parent);
}

AccountSheetContent* makeAccountSheetContent(int accountDialogKind, AccountDialogEnvironment environment,
                                             QWidget* parent)
{
    auto* content = new AccountSheetContent(parent);
    // An unknown kind here also gets a frame without setUp; log-out focuses its one button both
    // first and last, while request dialogs start on their first field.
    const AccountDialogKind kind = accountDialogKindOf(accountDialogKind);
    if (kind == AccountDialogKind::logoutAccount) {
        auto model = std::make_unique<LogoutAccountModel>(std::move(environment));
        const QString title = model->title();
        // Connected before the model moves into the body; the connection follows the model object,
        // not the pointer that held it.
        QObject::connect(model.get(), &LogoutAccountModel::closeRequested, content, &AccountSheetContent::dismissed);
        auto* body = new LogoutAccountBodyView(std::move(model));
        const QList<QAbstractButton*> buttons = body->actionList()->buttons();
        // With no buttons the log-out sheet sets no first focus and no tab chain.
        QWidget* action = buttons.isEmpty() ? nullptr : buttons.first();
        content->setUp(title, body, action, action);
    } else if (auto model = makeAccountRequestDialogModel(kind, std::move(environment))) {
        const QString title = model->title();
        QObject::connect(model.get(), &AccountRequestDialogModel::closeRequested, content,
                         &AccountSheetContent::dismissed);
        auto* body = new AccountRequestBodyView(std::move(model));
        // The model was moved into the body above, so its title was read beforehand.
        content->setUp(title, body, body->firstInTabOrder(), body->lastInTabOrder());
    }
    return content;
}

} // namespace zirv::window
