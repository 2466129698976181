// The frame's modules register their listeners on the page's window and document as they are
// imported. A module tested here that imports the frame (the spreadsheet rows, the sync engine)
// finds two event targets in their place, which nothing fires: no screen is drawn in node.
// Import this first.
globalThis.window ??= new EventTarget();
globalThis.document ??= new EventTarget();
