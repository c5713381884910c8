/*
 * Shows the window's boxes with Qt and asks Qt whether a tray exists; warning and error texts pass
 * through displayText before they are shown.
 */
#include "ServerDialogs.h"

#include <QGuiApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSystemTrayIcon>

void TQtServerDialogs::warning(QWidget* AParent, const QString& AText) {
    QMessageBox::warning(AParent, QGuiApplication::applicationDisplayName(), displayText(AText),
                         QMessageBox::Ok);
}

void TQtServerDialogs::error(QWidget* AParent, const QString& AText) {
    QMessageBox::critical(AParent, QGuiApplication::applicationDisplayName(), displayText(AText),
                          QMessageBox::Ok);
}

std::optional<QString> TQtServerDialogs::inputQuery(QWidget* AParent, const QString& ACaption,
                                                    const QString& APrompt, const QString& AValue) {
    bool accepted = false;
    const QString text =
        QInputDialog::getText(AParent, ACaption, APrompt, QLineEdit::Normal, AValue, &accepted);
    // A cancelled box yields no value rather than empty text, so callers can tell a cancel from an
    // empty entry.
    if (!accepted) {
        return std::nullopt;
    }
    return text;
}

bool TQtServerDialogs::isSystemTrayAvailable() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

QString TQtServerDialogs::displayText(const QString& AText) {
    // Only a carriage return not followed by a line feed is replaced, so "a\rb\r\nc" becomes
    // "a\nb\r\nc" and an existing pair stays as it is.
    static const QRegularExpression loneReturn(QStringLiteral("\r(?!\n)"));
    return QString(AText).replace(loneReturn, QStringLiteral("\n"));
}
