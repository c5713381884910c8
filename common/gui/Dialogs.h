#pragma once

#include <QString>

#include <optional>

class QWidget;

// The boxes a window shows and what it asks of the desktop, so that window tests
// answer them in advance without a screen. Texts break lines with a lone CR.
class IDialogs {
public:
    virtual ~IDialogs() = default;
    // An information box with an OK button, titled with the program's name.
    virtual void information(QWidget* AParent, const QString& AText) = 0;
    // A warning box with an OK button, titled with the program's name.
    virtual void warning(QWidget* AParent, const QString& AText) = 0;
    // The standard error box: a critical box with an OK button, titled with the
    // program's name; also the box for errors that escape an event handler.
    virtual void error(QWidget* AParent, const QString& AText) = 0;
    // A confirmation with a question icon and the buttons Yes and No: true for Yes.
    virtual bool question(QWidget* AParent, const QString& AText) = 0;
    // An input box titled ACaption offering AValue; empty when the user cancels it.
    virtual std::optional<QString> inputQuery(QWidget* AParent, const QString& ACaption,
                                              const QString& APrompt, const QString& AValue) = 0;
    // An input box for a secret such as a PIN: what is typed is not shown. Empty
    // when the user cancels it.
    virtual std::optional<QString> inputPassword(QWidget* AParent, const QString& ACaption,
                                                 const QString& APrompt) = 0;
    // Whether the desktop has a notification area for tray icons.
    virtual bool isSystemTrayAvailable() const = 0;
};

// The title of a program's boxes: ATitle, or the application's display name when
// ATitle is empty.
QString dialogTitle(const QString& ATitle);

// Qt's message and input boxes and the desktop's system tray.
class TQtDialogs final : public IDialogs {
public:
    explicit TQtDialogs(QString ATitle = QString());

    void information(QWidget* AParent, const QString& AText) override;
    void warning(QWidget* AParent, const QString& AText) override;
    void error(QWidget* AParent, const QString& AText) override;
    bool question(QWidget* AParent, const QString& AText) override;
    std::optional<QString> inputQuery(QWidget* AParent, const QString& ACaption,
                                      const QString& APrompt, const QString& AValue) override;
    std::optional<QString> inputPassword(QWidget* AParent, const QString& ACaption,
                                         const QString& APrompt) override;
    bool isSystemTrayAvailable() const override;

private:
    QString FTitle;
};
