#pragma once

#include <QStringList>

class QWidget;

// The labels and buttons of AForm, shown or not, whose text is wider than the
// room their control gives it in the widget's own font (for a word-wrapped label:
// taller), each as "name: text (needs N px, has M)". Empty when every text fits.
QStringList overflowingTexts(const QWidget& AForm);

// Gives AForm and every child that sets its own font the family AFamily alone:
// the form as a desktop without the form's fonts would draw it.
void replaceFontFamily(QWidget& AForm, const QString& AFamily);
