#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QAction;
class QIcon;
class QMenu;

// Norvasign's icon in the notification area: its menu, its hint and its double-click.
// Trays have no mouse-move event, so the owner refreshes the hint when it may have
// changed and whenever hintNeeded() asks for it (before the menu opens).
class TTrayIconServer final : public QObject {
    Q_OBJECT

public:
    // The tray shows at most this many characters of the hint.
    static constexpr int FMaxHintLength = 127;

    TTrayIconServer(const QIcon& AIcon, QObject* AParent = nullptr);
    ~TTrayIconServer() override;
    TTrayIconServer(const TTrayIconServer&) = delete;
    TTrayIconServer& operator=(const TTrayIconServer&) = delete;

    // PopupMenu1: AShow, a separator, AClose.
    void setMenuActions(QAction* AShow, QAction* AClose);
    QMenu* popupMenu() const { return PopupMenu1.get(); }

    // Lines broken by carriage returns; cut to what the tray shows. Empty removes the tooltip.
    void setHint(const QString& AHint);
    QString hint() const { return FHint; }
    QString balloonHint() const { return FBalloonHint; }
    QSystemTrayIcon::MessageIcon balloonFlags() const { return FBalloonFlags; }

    void setVisible(bool AVisible);
    bool isVisible() const;
    // The text a tooltip shows for AHint.
    static QString tooltipText(const QString& AHint);

signals:
    void doubleClicked();
    void hintNeeded();

private:
    void iconActivated(QSystemTrayIcon::ActivationReason AReason);

    std::unique_ptr<QMenu> PopupMenu1;
    QSystemTrayIcon* FIcon;
    QString FHint;
    QString FBalloonHint;
    QSystemTrayIcon::MessageIcon FBalloonFlags = QSystemTrayIcon::Information;
};
