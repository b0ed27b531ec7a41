#include "qtsupport/WindowFit.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace qtsupport {

QRect fittedWindowGeometry(const QRect& client, const QMargins& frame, const QRect& available) {
    const QSize room = available.size().shrunkBy(frame).expandedTo(QSize(1, 1));
    QRect fitted(client.topLeft(), client.size().boundedTo(room));
    const QRect outer = fitted.marginsAdded(frame);
    // Onto the area from the right and the bottom first, then from the left
    // and the top, so the title bar and the menu stay on the screen.
    QPoint shift(std::min(0, available.right() - outer.right()), std::min(0, available.bottom() - outer.bottom()));
    shift.rx() = std::max(shift.x(), available.left() - outer.left());
    shift.ry() = std::max(shift.y(), available.top() - outer.top());
    return fitted.translated(shift);
}

void fitToScreen(QWidget* window) {
    if (window->isMaximized())
        return;
    QScreen* on = QGuiApplication::screenAt(window->frameGeometry().center());
    if (!on)
        on = window->screen();
    if (!on)
        return;
    const QRect client = window->geometry();
    const QRect outer = window->frameGeometry();
    // The title bar is the part of an unknown frame that counts.
    QMargins frame(client.left() - outer.left(), client.top() - outer.top(), outer.right() - client.right(),
                   outer.bottom() - client.bottom());
    if (frame.isNull())
        frame.setTop(window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window));
    const QRect fitted = fittedWindowGeometry(client, frame, on->availableGeometry());
    if (!window->testAttribute(Qt::WA_Moved)) {
        // Where a window nobody placed goes is the window system's choice,
        // which keeps it on the screen when it fits.
        if (fitted.size() != client.size())
            window->resize(fitted.size());
    } else if (fitted != client) {
        window->setGeometry(fitted);
    }
}

}  // namespace qtsupport
