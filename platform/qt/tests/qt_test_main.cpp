// Runs the tests inside a QApplication on the offscreen platform (unless another is asked for),
// so they need no display; listing the tests needs one too. They run in a UTF-8 locale, whatever
// the builder's, as messages quote by the locale's character set.
#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

namespace {

// Drops two notes that the offscreen platform makes on every run, and keeps the rest.
void dropPlatformNotes(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains("propagateSizeHints") || message.contains("XDG_RUNTIME_DIR")) return;
    qt_message_output(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("LC_ALL", "C.UTF-8");
    qInstallMessageHandler(dropPlatformNotes);
    QApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
