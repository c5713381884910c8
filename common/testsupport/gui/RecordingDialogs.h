#pragma once

#include "Dialogs.h"

#include <QList>
#include <QStringList>

#include <cstdint>
#include <deque>

enum class TBoxKind : std::uint8_t {
    bkInformation,
    bkWarning,
    bkError,
    bkQuestion,
    bkInput,
    bkPassword
};

// One box as a window showed it. An input box keeps its caption as the title, its
// prompt as the text and the value it offered.
struct TShownBox final {
    TBoxKind FKind = TBoxKind::bkInformation;
    QString FTitle;
    QString FText;
    QString FValue;

    bool operator==(const TShownBox&) const = default;
};

// The window tests' dialogs: records every box shown and answers questions and
// input boxes from answers set in advance, in order. A question without an answer
// gets No, an input box without one is cancelled. Input and password boxes take
// their answers from the same list.
class TRecordingDialogs final : public IDialogs {
public:
    // ATitle as TQtDialogs takes it: empty for the application's display name.
    explicit TRecordingDialogs(QString ATitle = QString());

    void setNextAnswer(bool AYes);
    // std::nullopt cancels the box.
    void setNextInput(std::optional<QString> AValue);
    void setSystemTrayAvailable(bool AAvailable);
    // Forgets the boxes shown and the answers not used.
    void clear();

    const QList<TShownBox>& shown() const { return FShown; }
    // The texts of the boxes of one kind, in the order shown.
    QStringList texts(TBoxKind AKind) const;
    // Every box as "kind|title|text", which reads well in a failed comparison.
    QStringList lines() const;

    void information(QWidget* AParent, const QString& AText) override;
    void warning(QWidget* AParent, const QString& AText) override;
    void error(QWidget* AParent, const QString& AText) override;
    bool question(QWidget* AParent, const QString& AText) override;
    std::optional<QString> inputQuery(QWidget* AParent, const QString& ACaption,
                                      const QString& APrompt, const QString& AValue) override;
    std::optional<QString> inputPassword(QWidget* AParent, const QString& ACaption,
                                         const QString& APrompt) override;
    bool isSystemTrayAvailable() const override { return FTrayAvailable; }

private:
    std::optional<QString> nextInput();
    void record(TBoxKind AKind, const QString& ATitle, const QString& AText,
                const QString& AValue = QString());

    QString FTitle;
    QList<TShownBox> FShown;
    std::deque<bool> FAnswers;
    std::deque<std::optional<QString>> FInputs;
    bool FTrayAvailable = true;
};
