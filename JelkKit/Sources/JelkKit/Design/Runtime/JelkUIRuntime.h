#pragma once

class QApplication;

// What every program with the kit's views sets up once, right after creating its QApplication and on its main
// thread: the main-thread dispatcher of the kit's services (a queued call into the application's thread), the
// kit's fonts, so that text looks the same on every machine, and the dark look of stock pop-ups (menus, drop-down
// lists), whose menus show their shortcuts.
void jelkInstallUIRuntime(QApplication& application);

// Removes the dispatcher again; call before the QApplication is destroyed.
void jelkUninstallUIRuntime();
