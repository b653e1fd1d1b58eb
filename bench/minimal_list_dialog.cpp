// The least a Qt 6 program does to show the share window's rows: the devices read from the
// store's device list, a QListWidget of checkable rows, Send and Cancel, drawn once on Qt's
// offscreen platform and saved as a picture, as `zuvo-share --screenshot` does.
//
//   minimal_list_dialog DEVICES_JSON PICTURE
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: minimal_list_dialog DEVICES_JSON PICTURE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    int qtArgc = 1;
    QApplication application(qtArgc, argv);

    std::ifstream in(argv[1]);
    const nlohmann::json devices = nlohmann::json::parse(in, nullptr, false);
    if (!devices.is_array()) return 1;

    QDialog dialog;
    dialog.setFixedSize(360, 280);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel("Send to…"));
    auto* list = new QListWidget;
    for (const nlohmann::json& device : devices) {
        const bool connected = device.value("connected", false);
        auto* item = new QListWidgetItem(QString::fromStdString(device.value("name", "")) +
                                         (connected ? "  Connected" : "  Not nearby"));
        item->setFlags(connected ? item->flags() | Qt::ItemIsUserCheckable
                                 : item->flags() & ~Qt::ItemIsEnabled);
        item->setCheckState(device.value("favorite", false) ? Qt::Checked : Qt::Unchecked);
        list->addItem(item);
    }
    layout->addWidget(list);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton("Send", QDialogButtonBox::AcceptRole);
    buttons->addButton(QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    dialog.show();
    return dialog.grab().save(argv[2], "PNG") ? 0 : 1;
}
