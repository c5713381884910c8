/*
 * Implements IDialogs with Qt's modal boxes. The four message methods go through showBox() with
 * the object's title, which falls back to the application's display name. The two input methods
 * wrap QInputDialog::getText. Every box runs its own event loop until it is closed.
 */
#include "Dialogs.h"

#include "ErrorReport.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QSystemTrayIcon>

#include <utility>

namespace {

QMessageBox::StandardButton showBox(QWidget* AParent, QMessageBox::Icon AIcon,
                                    const QString& ATitle, const QString& AText,
                                    QMessageBox::StandardButtons AButtons) {
    // The box lives on the stack, so it is destroyed once exec() returns.
    QMessageBox box(AIcon, ATitle, displayText(AText), AButtons, AParent);
    // Messages quote documents and paths: never read them as HTML.
    box.setTextFormat(Qt::PlainText);
    // exec() returns the value of the standard button that was clicked, hence the cast.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

QString dialogTitle(const QString& ATitle) {
    // dialogTitle("") gives the display name, and dialogTitle("Save") gives "Save".
    return ATitle.isEmpty() ? QGuiApplication::applicationDisplayName() : ATitle;
}

TQtDialogs::TQtDialogs(QString ATitle)
    : FTitle(std::move(ATitle)) {}

void TQtDialogs::information(QWidget* AParent, const QString& AText) {
    showBox(AParent, QMessageBox::Information, dialogTitle(FTitle), AText, QMessageBox::Ok);
}

void TQtDialogs::warning(QWidget* AParent, const QString& AText) {
    showBox(AParent, QMessageBox::Warning, dialogTitle(FTitle), AText, QMessageBox::Ok);
}

void TQtDialogs::error(QWidget* AParent, const QString& AText) {
    showBox(AParent, QMessageBox::Critical, dialogTitle(FTitle), AText, QMessageBox::Ok);
}

bool TQtDialogs::question(QWidget* AParent, const QString& AText) {
    return showBox(AParent, QMessageBox::Question, dialogTitle(FTitle), AText,
                   QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> TQtDialogs::inputQuery(QWidget* AParent, const QString& ACaption,
                                              const QString& APrompt, const QString& AValue) {
    bool accepted = false;
    const QString text = QInputDialog::getText(AParent, ACaption, displayText(APrompt),
                                               QLineEdit::Normal, AValue, &accepted);
    // Cancel gives nothing, while OK with an empty field gives an empty string, so callers can
    // tell the two apart.
    if (!accepted) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> TQtDialogs::inputPassword(QWidget* AParent, const QString& ACaption,
                                                 const QString& APrompt) {
    bool accepted = false;
    // Password echo mode hides what is typed, and no initial value is offered.
    QString text = QInputDialog::getText(AParent, ACaption, displayText(APrompt),
                                         QLineEdit::Password, QString(), &accepted);
    if (!accepted) {
        return std::nullopt;
    }
    return text;
}

bool TQtDialogs::isSystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}
