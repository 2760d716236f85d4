/*
 * Lays out the account panel from a MyAccountPanelCache and keeps it in step with the model. The
 * constructor reads the model's current values once. It then connects each of the model's four
 * change signals to the row, section or menu that value feeds. The usage section's header and
 * panel are hidden together whenever serverUsage is empty. The model is held by reference, so it
 * must outlive the view; the connections use the view as their context.
 */
#include "app/window/panel/MyAccountPanelView.h"

#include "app/window/views/SharedViews.h"
#include "backend/i18n/LocalisedMessage.h"

#include <QVBoxLayout>

namespace zirv::window {

// A lookup that yields an empty text, or echoes the key back, counts as missing. For example, a
// lookup of "LabelEmail" that returns "LabelEmail" gives "Email:".
QString MyAccountPanelView::textOrFallback(const char* key, const QString& english, const QString& fallback)
{
    const QString text = localisedMessage(key, english);
    return text.isEmpty() || text == QLatin1String(key) ? fallback : text;
}

namespace {

// A rounded panel holding the rows in a stack, 4 points apart.
QWidget* roundedRows(std::initializer_list<QWidget*> rows)
{
    // The rows become children of content, which is wrapped in a RoundedDisplayPanel; the zero
    // margins leave any inset to that panel.
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    for (QWidget* row : rows)
        stack->addWidget(row);
    return new RoundedDisplayPanel(content);
}

} // namespace

// Members are initialised in declaration order, and m_usagePanel is built from m_dataStored, which
// is declared and built before it.
MyAccountPanelView::MyAccountPanelView(MyAccountPanelCache& model, QWidget* parent)
    : QWidget(parent), m_model(model),
      m_email(new MyAccountListItemView(
          textOrFallback("LabelEmail", QStringLiteral("Row title of the e-mail address"), QStringLiteral("Email:")),
          model.loggedInEmail())),
      m_accountSince(new MyAccountListItemView(
          textOrFallback("MyAccountPanelLabelAccountSince", QStringLiteral("Row title of the account's creation date"),
                         QStringLiteral("Account since")),
          model.accountCreated())),
      m_dataStored(new MyAccountListItemView(
          textOrFallback("MyAccountPanelLabelDataStored", QStringLiteral("Row title of the data the account stores"),
                         QStringLiteral("Data stored")),
          model.serverUsage())),
      m_usageHeader(new ListingHeaderDisplayView(
          textOrFallback("MyAccountPanelSectionUsageDetails", QStringLiteral("Header of the usage section"),
                         QStringLiteral("Usage details")))),
      m_usagePanel(roundedRows({m_dataStored})), m_actions(new ZIRVPanelMenuList)
{
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(new ListingHeaderDisplayView(textOrFallback(
        "MyAccountPanelSectionInfo", QStringLiteral("Header of the account information section"),
        QStringLiteral("Account information"))));
    stack->addWidget(roundedRows({m_email, m_accountSince}));
    stack->addWidget(m_usageHeader);
    stack->addWidget(m_usagePanel);
    stack->addWidget(new ListingHeaderDisplayView(textOrFallback(
        "MyAccountPanelSectionInfoAccountActions", QStringLiteral("Header of the account actions section"),
        QStringLiteral("Account Actions"))));
    stack->addWidget(m_actions);
    stack->addStretch(1);

    // The menu and the usage section are filled from the model's present state before connecting,
    // so values computed in the model's constructor show without waiting for a signal.
    m_actions->setColours(NamedColour::action, NamedColour::actionText);
    m_actions->setPanelMenuActionsGroup(model.panelMenuActionNormal());
    applyUsage();

    connect(&model, &MyAccountPanelCache::loggedInEmailChanged, this,
            [this](const QString& email) { m_email->setValue(email); });
    connect(&model, &MyAccountPanelCache::accountCreatedChanged, this,
            [this](const QString& created) { m_accountSince->setValue(created); });
    // Usage goes through applyUsage, so the section's visibility follows the value.
    connect(&model, &MyAccountPanelCache::serverUsageChanged, this, [this] { applyUsage(); });
    connect(&model, &MyAccountPanelCache::panelMenuActionNormalChanged, this,
            [this] { m_actions->setPanelMenuActionsGroup(m_model.panelMenuActionNormal()); });
}

// This uses isHidden, not isVisible, so the answer holds before the panel is shown on screen.
bool MyAccountPanelView::usageSectionShown() const
{
    return !m_usageHeader->isHidden() && !m_usagePanel->isHidden();
}

void MyAccountPanelView::applyUsage()
{
    // An empty usage text hides both header and panel; any other text updates the row and shows
    // both.
    const QString usage = m_model.serverUsage();
    m_dataStored->setValue(usage);
    m_usageHeader->setHidden(usage.isEmpty());
    m_usagePanel->setHidden(usage.isEmpty());
}

} // namespace zirv::window
