/*
 * Places children of one container from the rectangle each had when added and from how far the
 * container has grown past its design size. An event filter on the container reruns the placement
 * on every resize, always starting from the stored rectangles, so no error builds up over many
 * resizes.
 */
#include "FormAnchors.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace {

// One axis: the child's start and length for a container grown by ADelta.
std::pair<int, int> anchoredSpan(int AStart, int ALength, bool ANear, bool AFar, int ADelta) {
    // Both edges: the length follows the container; with a design width of 400 grown to 500, a
    // child at x 10, width 100 becomes x 10, width 200.
    if (AFar && ANear) {
        return {AStart, ALength + ADelta};
    }
    if (AFar) {
        // Far edge only: the child moves by ADelta, so in that example x 10 becomes x 110 and the
        // width stays 100.
        return {AStart + ADelta, ALength};
    }
    return {AStart, ALength};
}

} // namespace

TFormAnchors::TFormAnchors(QWidget* AContainer, QSize ADesignSize)
    : QObject(AContainer)
    , FContainer(AContainer)
    , FDesignSize(ADesignSize) {
    FContainer->installEventFilter(this);
}

void TFormAnchors::add(QWidget* AChild, Qt::Edges AAnchors) {
    FChildren.append({AChild, AChild->geometry(), AAnchors});
    place();
}

QRect TFormAnchors::anchoredGeometry(const QRect& ADesign, Qt::Edges AAnchors, QSize ADesignSize,
                                     QSize ASize) {
    const auto [x, width] =
        anchoredSpan(ADesign.x(), ADesign.width(), AAnchors.testFlag(Qt::LeftEdge),
                     AAnchors.testFlag(Qt::RightEdge), ASize.width() - ADesignSize.width());
    const auto [y, height] =
        anchoredSpan(ADesign.y(), ADesign.height(), AAnchors.testFlag(Qt::TopEdge),
                     AAnchors.testFlag(Qt::BottomEdge), ASize.height() - ADesignSize.height());
    // Shrinking below the design size can make a stretched length negative; it is clamped to zero.
    return {x, y, std::max(width, 0), std::max(height, 0)};
}

bool TFormAnchors::eventFilter(QObject* AWatched, QEvent* AEvent) {
    if (AWatched == FContainer && AEvent->type() == QEvent::Resize) {
        place();
    }
    return QObject::eventFilter(AWatched, AEvent);
}

void TFormAnchors::place() {
    for (const TAnchoredChild& child : FChildren) {
        child.FChild->setGeometry(
            anchoredGeometry(child.FDesign, child.FAnchors, FDesignSize, FContainer->size()));
    }
}
