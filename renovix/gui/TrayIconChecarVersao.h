#pragma once

#include <QIcon>
#include <QObject>
#include <QString>

#include <array>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// Renovix's icon in the notification area: its two images, its balloon and its
// menu (PopupMenu1, opened by a right click). Hidden until an update is offered.
class TTrayIconChecarVersao final : public QObject {
    Q_OBJECT

public:
    explicit TTrayIconChecarVersao(QObject* AParent = nullptr);
    ~TTrayIconChecarVersao() override;
    TTrayIconChecarVersao(const TTrayIconChecarVersao&) = delete;
    TTrayIconChecarVersao& operator=(const TTrayIconChecarVersao&) = delete;

    QMenu* popupMenu() const { return PopupMenu1.get(); }
    QAction* A1 = nullptr;
    QAction* Abrir1 = nullptr;
    QAction* Sair1 = nullptr;

    // Shows the icon with the second image and the balloon with AText (lines
    // broken by CR LF), no title, for the desktop's default time.
    void showBalloon(const QString& AText);

    bool isVisible() const { return FVisible; }
    // The image of ImageList1 the icon shows, -1 while hidden.
    int imageIndex() const { return FImageIndex; }
    QString balloonHint() const { return FBalloonHint; }
    int balloonsShown() const { return FBalloonsShown; }

private:
    void setImage(int AIndex);

    std::unique_ptr<QMenu> PopupMenu1;
    std::array<QIcon, 2> ImageList1;
    QSystemTrayIcon* FIcon;
    QString FBalloonHint = QStringLiteral("Nova atualização disponível");
    bool FVisible = false;
    int FImageIndex = -1;
    int FBalloonsShown = 0;
};
