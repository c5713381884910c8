/*
 * Builds the tray icon hidden, with a three-item right-click menu and two icon images, and shows
 * it only with the first balloon. showBalloon switches to the second image and keeps FBalloonHint,
 * the visibility flag, the image index and the balloon count in step with what the icon shows.
 */
#include "TrayIconChecarVersao.h"

#include "ErrorReport.h"

#include <QAction>
#include <QMenu>
#include <QSystemTrayIcon>

namespace {

// Balloon time in milliseconds passed to showMessage; the desktop may ignore it.
constexpr int cBalloonTimeout = 3000;

QAction* addItem(QMenu& AMenu, const char* AName, const QString& AText) {
    QAction* action = AMenu.addAction(AText);
    action->setObjectName(QLatin1String(AName));
    return action;
}

} // namespace

TTrayIconChecarVersao::TTrayIconChecarVersao(QObject* AParent)
    : QObject(AParent)
    , PopupMenu1(std::make_unique<QMenu>())
    , ImageList1{QIcon(QStringLiteral(":/renovix/tray-0.png")),
                 QIcon(QStringLiteral(":/renovix/tray-1.png"))}
    , FIcon(new QSystemTrayIcon(this)) {
    setObjectName(QStringLiteral("trayIcon"));
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    A1 = addItem(*PopupMenu1, "A1", QStringLiteral("Iniciar Instalador"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N1"));
    Abrir1 = addItem(*PopupMenu1, "Abrir1", QStringLiteral("Abrir Gerenciador"));
    PopupMenu1->addSeparator()->setObjectName(QStringLiteral("N2"));
    Sair1 = addItem(*PopupMenu1, "Sair1", QStringLiteral("Sair"));
    FIcon->setContextMenu(PopupMenu1.get());
    FIcon->setToolTip(QStringLiteral("Checar versão"));
}

TTrayIconChecarVersao::~TTrayIconChecarVersao() = default;

void TTrayIconChecarVersao::showBalloon(const QString& AText) {
    FBalloonHint = AText;
    // The first balloon sets the first image before making the icon visible, so it never appears
    // without an image, and then switches to the second.
    if (!FVisible) {
        setImage(0);
        FIcon->setVisible(true);
        FVisible = true;
    }
    setImage(1);
    // The balloon has an empty title and NoIcon; the text passes through displayText before it is
    // shown.
    FIcon->showMessage(QString(), displayText(AText), QSystemTrayIcon::NoIcon, cBalloonTimeout);
    ++FBalloonsShown;
}

void TTrayIconChecarVersao::setImage(int AIndex) {
    // at() throws std::out_of_range for any index other than 0 or 1.
    FIcon->setIcon(ImageList1.at(static_cast<std::size_t>(AIndex)));
    FImageIndex = AIndex;
}
