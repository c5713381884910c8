#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QSize>

class QWidget;

// Keeps children placed at fixed coordinates at their distances from the edges of
// their container they are anchored to: anchored to both opposite edges, a child
// stretches; anchored to the right or bottom edge only, it moves.
class TFormAnchors final : public QObject {
    Q_OBJECT

public:
    // ADesignSize: the container's size the children's coordinates were laid out for.
    TFormAnchors(QWidget* AContainer, QSize ADesignSize);

    void add(QWidget* AChild, Qt::Edges AAnchors);
    // The geometry of a child placed at ADesign for ADesignSize, in a container of ASize.
    static QRect anchoredGeometry(const QRect& ADesign, Qt::Edges AAnchors, QSize ADesignSize,
                                  QSize ASize);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    struct TAnchoredChild {
        QWidget* FChild;
        QRect FDesign;
        Qt::Edges FAnchors;
    };

    void place();

    QWidget* FContainer;
    QSize FDesignSize;
    QList<TAnchoredChild> FChildren;
};
