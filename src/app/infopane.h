#pragma once
// Keeps the newest line of a text pane in view.

class QPlainTextEdit;

// After every append the pane shows its last line, whatever its scroll bars
// did: a wide line that brings up the horizontal bar shrinks the viewport
// only later, and the user may have scrolled away. Once the user scrolls
// back from the bottom, resizing leaves the view alone until the next append.
void keepLastLineInView(QPlainTextEdit *pane);
