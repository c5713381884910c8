/*
 * A dialog implementation for tests that shows nothing. Each box call is appended to the list of
 * shown boxes. Questions and input boxes consume the front of queues that setNextAnswer and
 * setNextInput fill beforehand, so answers must be queued before the code under test shows its
 * boxes.
 */
#include "RecordingDialogs.h"

#include <utility>

namespace {

QString kindName(TBoxKind AKind) {
    switch (AKind) {
    case TBoxKind::bkInformation:
        return QStringLiteral("information");
    case TBoxKind::bkWarning:
        return QStringLiteral("warning");
    case TBoxKind::bkError:
        return QStringLiteral("error");
    case TBoxKind::bkQuestion:
        return QStringLiteral("question");
    case TBoxKind::bkInput:
        return QStringLiteral("input");
    case TBoxKind::bkPassword:
        return QStringLiteral("password");
    }
    // Reached only for a value outside the enum, and gives an empty kind name.
    return QString();
}

} // namespace

TRecordingDialogs::TRecordingDialogs(QString ATitle)
    : FTitle(std::move(ATitle)) {}

void TRecordingDialogs::setNextAnswer(bool AYes) {
    FAnswers.push_back(AYes);
}

void TRecordingDialogs::setNextInput(std::optional<QString> AValue) {
    FInputs.push_back(std::move(AValue));
}

void TRecordingDialogs::setSystemTrayAvailable(bool AAvailable) {
    FTrayAvailable = AAvailable;
}

// The title passed to the constructor and the tray flag are kept.
void TRecordingDialogs::clear() {
    FShown.clear();
    FAnswers.clear();
    FInputs.clear();
}

QStringList TRecordingDialogs::texts(TBoxKind AKind) const {
    QStringList texts;
    for (const TShownBox& box : FShown) {
        if (box.FKind == AKind) {
            texts.append(box.FText);
        }
    }
    return texts;
}

QStringList TRecordingDialogs::lines() const {
    QStringList lines;
    for (const TShownBox& box : FShown) {
        // For example, a warning titled App saying Disk full gives "warning|App|Disk full". The
        // value an input box offered is left out.
        lines.append(kindName(box.FKind) + QLatin1Char('|') + box.FTitle + QLatin1Char('|') +
                     box.FText);
    }
    return lines;
}

void TRecordingDialogs::information(QWidget*, const QString& AText) {
    record(TBoxKind::bkInformation, dialogTitle(FTitle), AText);
}

void TRecordingDialogs::warning(QWidget*, const QString& AText) {
    record(TBoxKind::bkWarning, dialogTitle(FTitle), AText);
}

void TRecordingDialogs::error(QWidget*, const QString& AText) {
    record(TBoxKind::bkError, dialogTitle(FTitle), AText);
}

bool TRecordingDialogs::question(QWidget*, const QString& AText) {
    record(TBoxKind::bkQuestion, dialogTitle(FTitle), AText);
    // With nothing queued the answer is No, so a test that queues nothing sees every question
    // declined.
    if (FAnswers.empty()) {
        return false;
    }
    const bool answer = FAnswers.front();
    FAnswers.pop_front();
    return answer;
}

std::optional<QString> TRecordingDialogs::inputQuery(QWidget*, const QString& ACaption,
                                                     const QString& APrompt,
                                                     const QString& AValue) {
    // Here the caller's caption becomes the title and the prompt becomes the text. The message
    // boxes instead derive their title from FTitle.
    record(TBoxKind::bkInput, ACaption, APrompt, AValue);
    return nextInput();
}

std::optional<QString> TRecordingDialogs::inputPassword(QWidget*, const QString& ACaption,
                                                        const QString& APrompt) {
    record(TBoxKind::bkPassword, ACaption, APrompt);
    return nextInput();
}

// Input and password boxes share this queue, so answers must be queued in the order those boxes
// appear. An empty queue gives nullopt, which cancels the box.
std::optional<QString> TRecordingDialogs::nextInput() {
    if (FInputs.empty()) {
        return std::nullopt;
    }
    const std::optional<QString> answer = FInputs.front();
    FInputs.pop_front();
    return answer;
}

void TRecordingDialogs::record(TBoxKind AKind, const QString& ATitle, const QString& AText,
                               const QString& AValue) {
    FShown.append({AKind, ATitle, AText, AValue});
}
