// The desktop application's entry point.
#include "JelkKit/Design/JelkUIRuntime.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Harbrix"));
    QApplication::setOrganizationName(QStringLiteral("Quillmoss"));
    QApplication::setDesktopFileName(QStringLiteral("com.quillmoss.Harbrix"));
    jelkInstallUIRuntime(application);
    const int status = QApplication::exec();
    jelkUninstallUIRuntime();
    return status;
}
