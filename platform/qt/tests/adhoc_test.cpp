/*
 * Changes the palette while the share window is open and prints the background's lightness and
 * each visible label's colour and contrast to stderr, asserting nothing itself.
 */
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QLabel>
#include <QTest>
#include "palettes.hpp"
#include "share_window_fixture.hpp"
#include "text_view.hpp"
namespace zuvo::ui::qt { namespace {
using namespace zuvo::ui::qt::testing;
TEST_F(ShareWindow, AdhocPaletteWhileOpen) {
    open(pairedDevices());
    model->fileCount = 2;
    settle();
    {
        const PaletteScope scope(darkPalette(QColor(40, 110, 210)));
        settle();
        const QImage image = picture();
        // Samples near the corner; lightness runs from 0, black, to 255, white.
        fprintf(stderr, "bg lightness %d\n", image.pixelColor(2, 2).lightness());
        for (QLabel* l : visible<QLabel>(window())) {
            auto* t = static_cast<TextView*>(l);
            fprintf(stderr, "%s: color %s contrast %.2f\n", l->text().toStdString().c_str(), t->textColor().name().toStdString().c_str(), wcagContrast(t->textColor(), window().palette().color(QPalette::Window)));
        }
    }
}
}}
