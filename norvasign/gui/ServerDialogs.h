#pragma once

#include <QString>

#include <optional>

class QWidget;

// The boxes the window shows and what it asks of the desktop; tests answer them
// in advance without a screen.
class IServerDialogs {
public:
    virtual ~IServerDialogs() = default;
    // A warning box with an OK button.
    virtual void warning(QWidget* AParent, const QString& AText) = 0;
    // An error box with an OK button; also the box for errors that escape a handler.
    virtual void error(QWidget* AParent, const QString& AText) = 0;
    // An input box offering AValue; empty when the operator cancels it.
    virtual std::optional<QString> inputQuery(QWidget* AParent, const QString& ACaption,
                                              const QString& APrompt, const QString& AValue) = 0;
    // Whether the desktop has a notification area to hide into.
    virtual bool isSystemTrayAvailable() const = 0;
};

// Qt's message and input boxes, titled with the program's name, and the
// desktop's system tray.
class TQtServerDialogs final : public IServerDialogs {
public:
    void warning(QWidget* AParent, const QString& AText) override;
    void error(QWidget* AParent, const QString& AText) override;
    std::optional<QString> inputQuery(QWidget* AParent, const QString& ACaption,
                                      const QString& APrompt, const QString& AValue) override;
    bool isSystemTrayAvailable() const override;

    // Message texts break lines with a lone carriage return; Qt breaks them at "\n".
    static QString displayText(const QString& AText);
};
