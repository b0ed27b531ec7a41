#pragma once

#include <QMargins>
#include <QRect>

class QWidget;

namespace qtsupport {

// Where a window goes so that it, frame included, lies on the available
// area of its screen: as it is where it fits, otherwise shrunk to the area
// and moved onto it. Takes and gives the client geometry (without frame).
QRect fittedWindowGeometry(const QRect& client, const QMargins& frame, const QRect& available);

// Puts a top-level window onto the available area of the screen it lies on
// (fittedWindowGeometry); a window not yet placed is only shrunk, and a
// maximised one is left as it is. Until the window is shown its frame is
// not known, so it is called again then.
void fitToScreen(QWidget* window);

}  // namespace qtsupport
