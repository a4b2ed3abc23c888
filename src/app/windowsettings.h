#pragma once
// The window's size and place and the packing choice, kept in the toolkit's settings store so that
// savestate.json stays exactly as it is.

class QWidget;

namespace windowsettings {

void saveGeometry(const QWidget &window);
// Leaves the window as it is when nothing was saved or the saved value is bad.
void restoreGeometry(QWidget &window);

// Pack with the smallest encoding (slower); off unless the user chose it.
bool smallestFiles();
void setSmallestFiles(bool on);

} // namespace windowsettings
