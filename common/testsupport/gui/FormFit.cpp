/*
 * Measures whether the plain text of a form's labels and push buttons fits the room each control
 * gives it, and swaps a form's font family so that fit can be tested under another font. labelFit
 * and buttonFit reduce a widget to a needed and an available size, and check turns each misfit
 * into a report line.
 */
#include "FormFit.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

struct TFit final {
    int FNeeded = 0;
    int FRoom = 0;
};

// For a word-wrapped label the heights are compared, and the text is wrapped to the usable width
// inside a 65536 px tall box so its height is never clipped. Otherwise the widths are compared,
// and a negative indent counts as none.
TFit labelFit(const QLabel& ALabel) {
    const QFontMetrics metrics(ALabel.font());
    const int margin = ALabel.margin();
    const QRect room = ALabel.contentsRect().adjusted(margin, margin, -margin, -margin);
    const int width = room.width() - std::max(ALabel.indent(), 0);
    if (ALabel.wordWrap()) {
        const QRect bounds =
            metrics.boundingRect(QRect(0, 0, width, 1 << 16), Qt::TextWordWrap, ALabel.text());
        return {bounds.height(), room.height()};
    }
    return {metrics.horizontalAdvance(ALabel.text()), width};
}

TFit buttonFit(const QPushButton& AButton) {
    QStyleOptionButton option;
    option.initFrom(&AButton);
    option.text = AButton.text();
    const QRect room =
        AButton.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &AButton);
    int needed = QFontMetrics(AButton.font()).horizontalAdvance(AButton.text());
    if (!AButton.icon().isNull()) {
        needed += AButton.iconSize().width() + 4;
    }
    return {needed, room.width()};
}

void check(const QWidget& AWidget, const QString& AText, TFit AFit, QStringList& AOut) {
    // An empty text is never reported, whatever its control's size.
    if (AText.isEmpty() || AFit.FNeeded <= AFit.FRoom) {
        return;
    }
    AOut.append(QStringLiteral("%1: %2 (needs %3 px, has %4)")
                    .arg(AWidget.objectName(), AText)
                    .arg(AFit.FNeeded)
                    .arg(AFit.FRoom));
}

} // namespace

QStringList overflowingTexts(const QWidget& AForm) {
    QStringList overflowing;
    for (const QLabel* label : AForm.findChildren<QLabel*>()) {
        // Rich-text and pixmap labels are skipped, since the plain-text width measured here does
        // not describe them.
        if (label->textFormat() != Qt::RichText && label->pixmap().isNull()) {
            check(*label, label->text(), labelFit(*label), overflowing);
        }
    }
    for (const QPushButton* button : AForm.findChildren<QPushButton*>()) {
        check(*button, button->text(), buttonFit(*button), overflowing);
    }
    return overflowing;
}

void replaceFontFamily(QWidget& AForm, const QString& AFamily) {
    QList<QWidget*> widgets = AForm.findChildren<QWidget*>();
    // findChildren leaves out the form itself, so it is added here. Children without WA_SetFont
    // inherit the form's font, so only the form and widgets that set their own font are changed.
    widgets.prepend(&AForm);
    for (QWidget* widget : widgets) {
        if (widget == &AForm || widget->testAttribute(Qt::WA_SetFont)) {
            QFont font = widget->font();
            font.setFamilies({AFamily});
            widget->setFont(font);
        }
    }
}
