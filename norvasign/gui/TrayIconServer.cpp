/*
 * Wraps a QSystemTrayIcon, parented to this object, together with a parentless context menu held
 * by a unique_ptr. The tooltip is always derived from the stored hint through tooltipText, and
 * activation reasons from the tray become the doubleClicked and hintNeeded signals.
 */
#include "TrayIconServer.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

namespace {

QString initialHint() {
    return QStringLiteral("Gerenciador de Assinatura Digital");
}

} // namespace

TTrayIconServer::TTrayIconServer(const QIcon& AIcon, QObject* AParent)
    : QObject(AParent)
    , PopupMenu1(std::make_unique<QMenu>())
    , FIcon(new QSystemTrayIcon(AIcon, this))
    , FBalloonHint(initialHint()) {
    setObjectName(QStringLiteral("TrayIcon1"));
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    FIcon->setContextMenu(PopupMenu1.get());
    // Going through setHint keeps FHint and the tooltip in step from the start.
    setHint(initialHint());
    connect(FIcon, &QSystemTrayIcon::activated, this, &TTrayIconServer::iconActivated);
    connect(PopupMenu1.get(), &QMenu::aboutToShow, this, &TTrayIconServer::hintNeeded);
}

TTrayIconServer::~TTrayIconServer() = default;

void TTrayIconServer::setMenuActions(QAction* AShow, QAction* AClose) {
    // Clearing first lets the actions be set again without duplicating menu entries.
    PopupMenu1->clear();
    PopupMenu1->addAction(AShow);
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    PopupMenu1->addAction(AClose);
}

void TTrayIconServer::setHint(const QString& AHint) {
    FHint = AHint;
    FIcon->setToolTip(tooltipText(AHint));
}

void TTrayIconServer::setVisible(bool AVisible) {
    FIcon->setVisible(AVisible);
}

bool TTrayIconServer::isVisible() const {
    return FIcon->isVisible();
}

QString TTrayIconServer::tooltipText(const QString& AHint) {
    // The cut comes before the replacement; a 200-character hint shows its first 127 characters.
    return AHint.left(FMaxHintLength).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

void TTrayIconServer::iconActivated(QSystemTrayIcon::ActivationReason AReason) {
    if (AReason == QSystemTrayIcon::DoubleClick) {
        emit doubleClicked();
    } else if (AReason == QSystemTrayIcon::Context) {
        // A context activation emits hintNeeded as well as the menu's aboutToShow, so the owner
        // may be asked twice for one menu.
        emit hintNeeded();
    }
}
