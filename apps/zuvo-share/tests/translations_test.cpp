// The share window in another language: the real window over a real store, with the
// translations the build compiled in, and the choice of language from a preference list.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "share_session.hpp"
#include "translations.hpp"
#include "zuvo/handoff/store.hpp"
#include "zuvo/platform/qt/qt_text_lookup.hpp"
#include "zuvo/platform/view_tree.hpp"
#include "zuvo/share/share_model.hpp"
#include "zuvo/share/share_view.hpp"
#include "zuvo/testing/files.hpp"

namespace zuvo::share_app {
namespace {

namespace fs = std::filesystem;

// Preference lists in order, the regional form before the plain language.
const QStringList german{"de-DE", "de"};
const QStringList english{"en-US", "en"};

// Each test installs a language first and opens the window afterwards, because the texts are
// looked up in the translation that is installed. Tests that need another device list overwrite
// the one from SetUp before they open.
class TranslatedWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // One device of each sort, a connected favourite, a connected one and one out of reach, so
        // both section headings appear and one device is chosen from the start.
        store->writeDevices({HandoffDevice("phone", "Phone", true, true),
                             HandoffDevice("laptop", "Laptop", true, false),
                             HandoffDevice("tablet", "Tablet", false, false)});
    }

    void TearDown() override {
        session.reset();
        // Installed translations belong to the application and not to the window, so they would
        // carry over into the next test of the same process. The empty list brings back the texts
        // as written.
        installTranslations({});
    }

    // Opens the window on `count` new files, over the test's store, with its texts from the
    // installed translation.
    void open(int count) {
        std::vector<fs::path> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(temp / ("file-" + std::to_string(i) + ".txt"));
            // The stream is a temporary that is closed at the end of this statement, so the
            // content is on disk before the session looks at the file. A second open in one test
            // writes the same names again, starting with file-0.txt.
            std::ofstream(files.back()) << "content";
        }
        ShareEnvironment environment;
        environment.locateStore = [root = store->root()] { return HandoffStore(root); };
        environment.lookUpText = ui::qt::qtTextLookup();
        session.reset();
        session.emplace(files, std::move(environment));
        session->window().show();
        ASSERT_TRUE(session->waitUntilFilesCounted());
    }

    QDialog& window() { return session->window(); }

    // The texts the window shows: its labels and its buttons' names.
    QStringList texts() {
        QStringList shown;
        for (QLabel* label : window().findChildren<QLabel*>()) {
            if (label->isVisibleTo(&window()) && !label->text().isEmpty()) shown << label->text();
        }
        for (QAbstractButton* button : window().findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(&window())) shown << button->accessibleName();
        }
        return shown;
    }

    void click(const QString& name) {
        for (QAbstractButton* button : window().findChildren<QAbstractButton*>()) {
            if (button->isVisibleTo(&window()) && button->accessibleName() == name) {
                QTest::mouseClick(button, Qt::LeftButton);
                session->settle();
                // Returns at once: settling may have rebuilt the window, and the remaining
                // pointers in the list might then be stale.
                return;
            }
        }
        // Lists what the window does show, so a changed wording can be told from a button that is
        // not there.
        FAIL() << "no button " << name.toStdString() << " among "
               << texts().join(" | ").toStdString();
    }

    const zuvo::testing::TempDir temp;
    std::optional<HandoffStore> store{std::in_place, temp / "store"};
    std::optional<ShareSession> session;
};

TEST_F(TranslatedWindow, GermanShowsEveryTextInGermanWithTheRightPluralForms) {
    installTranslations(german);

    open(1);
    EXPECT_EQ(window().windowTitle(), "Mit Zuvo senden");
    for (const char* text :
         {"Senden an…", "1 Datei", "Verbunden", "Nicht in der Nähe", "Senden", "Abbrechen"}) {
        EXPECT_TRUE(texts().contains(text))
            << text << " not among " << texts().join(" | ").toStdString();
    }
    // The English texts must be gone as well: a text shown in both languages would pass the check
    // above.
    for (const char* english : {"Send to…", "1 file", "Connected", "Send", "Cancel"}) {
        EXPECT_FALSE(texts().contains(english)) << english;
    }

    // What a screen reader hears of the favourite's row.
    QString phone;
    // Stays empty if there is no such row, and the comparison below then fails.
    for (QAbstractButton* button : window().findChildren<QAbstractButton*>()) {
        if (button->accessibleName() == "Phone") phone = button->accessibleDescription();
    }
    EXPECT_EQ(phone, "Favorit, Verbunden");
    // The close button of the title bar that the window draws where Qt's frame would not do.
    bool close = false;
    // Looks at the name alone and not at visibility, so the button has to exist but need not be on
    // show.
    for (QAbstractButton* button : window().findChildren<QAbstractButton*>()) {
        close = close || button->accessibleName() == "Schlie\u00dfen";
    }
    EXPECT_TRUE(close);

    // The singular was checked with one file, so a second window with two is needed for the
    // plural. The phone is already chosen, so clicking Laptop makes two devices and the button
    // takes its plural form too.
    open(2);
    EXPECT_TRUE(texts().contains("2 Dateien")) << texts().join(" | ").toStdString();
    click("Laptop");
    EXPECT_TRUE(texts().contains("An 2 Geräte senden")) << texts().join(" | ").toStdString();
}

// Every localised text of the sheet in every state, so a new text without a German translation
// shows up here.
TEST_F(TranslatedWindow, GermanTranslatesEveryTextOfTheSheet) {
    // Both connected states are here, with and without a favourite, and one device has an empty
    // name, so the sheet is built with a nameless row too.
    const std::vector<HandoffDevice> devices{
        HandoffDevice("a", "A", true, true), HandoffDevice("b", "B", true, false),
        HandoffDevice("c", "C", false, false), HandoffDevice("d", "", true, false)};
    std::vector<std::shared_ptr<ShareModel>> states{
        std::make_shared<ShareModel>(devices, false),
        std::make_shared<ShareModel>(std::vector<HandoffDevice>{}, true),
        std::make_shared<ShareModel>(std::vector<HandoffDevice>{}, true, true)};
    // Six models: no file, one and several, each idle and working. Choosing two devices in the
    // working ones brings in the texts that count devices.
    for (const std::int64_t files : {0, 1, 2}) {
        for (const bool both : {false, true}) {
            auto model = std::make_shared<ShareModel>(devices, true);
            model->fileCount = files;
            model->working = both;
            if (both) model->selected = {"a", "b"};
            states.push_back(std::move(model));
        }
    }
    // Two sizes, because the figures use different units: 900 is written in bytes and four
    // thousand million in GB, and each wording needs its own translation.
    for (const std::uint64_t total : {900ull, 4'000'000'000ull}) {
        auto model = std::make_shared<ShareModel>(devices, true);
        model->working = true;
        model->progress = SendProgress{"A", total / 2, total};
        states.push_back(std::move(model));
    }
    std::vector<ui::TextContent> localised;
    for (const auto& model : states) {
        const ui::Node sheet = ui::expanded(ShareView(model).body());
        for (const ui::NodeRef& ref : ui::findAll(sheet, [](const ui::Node&) { return true; })) {
            // Texts of other kinds, such as a device's own name, are shown as they are and have no
            // translation to look for.
            if (ref.node->text.kind == ui::TextContent::Kind::localized) {
                localised.push_back(ref.node->text);
            }
            if (const auto& hint = ref.node->modifiers.accessibilityHint) {
                localised.push_back(*hint);
            }
            if (const auto& value = ref.node->currentValueLabel) localised.push_back(*value);
        }
    }
    // Without this, a walk that found no texts would leave the loop below with nothing to check
    // and the test would pass.
    ASSERT_GE(localised.size(), 10u);

    installTranslations(german);
    const ui::TextLookup lookup = ui::qt::qtTextLookup();
    for (const ui::TextContent& text : localised) {
        // Resolves each text with and without the lookup and expects a difference. A new text
        // whose German is spelt exactly like the English would therefore be reported here although
        // it is translated.
        EXPECT_NE(ui::resolvedText(text, lookup), ui::resolvedText(text))
            << "no German for \"" << text.value << '"';
    }
}

// How far a send has come, in German: the figures with a decimal comma, "Bytes", and the device
// last, where a long name is shortened without cutting the sentence short.
TEST_F(TranslatedWindow, GermanWritesTheFiguresOfASendItsOwnWay) {
    installTranslations(german);
    const ui::TextLookup lookup = ui::qt::qtTextLookup();
    auto model = std::make_shared<ShareModel>(
        std::vector<HandoffDevice>{HandoffDevice("a", "Laptop", true, true)}, true);
    model->working = true;
    // Large figures count in powers of ten: 4'000'000'000 is 4,0 GB, where units of 1024 would
    // give about 3,7. Below a thousand the number stays whole, without a decimal comma.
    for (const auto& [copied, total, shown] :
         {std::tuple<std::uint64_t, std::uint64_t, const char*>{2'100'000'000, 4'000'000'000,
                                                                "2,1 von 4,0 GB"},
          {512, 900, "512 von 900 Bytes"}}) {
        model->progress = SendProgress{"Laptop", copied, total};
        const ui::Node sheet = ShareView(model).body();
        const auto bars = ui::findAll(
            sheet, [](const ui::Node& node) { return node.kind == ui::Node::Kind::progress; });
        // Stops here unless there is exactly one bar, because the next lines read bars[0]; the
        // check after it does the same for the optional label.
        ASSERT_EQ(bars.size(), 1u);
        ASSERT_TRUE(bars[0].node->currentValueLabel);
        EXPECT_EQ(ui::resolvedText(*bars[0].node->currentValueLabel, lookup), shown);
        EXPECT_EQ(ui::resolvedText(bars[0].node->text, lookup),
                  "Vorbereitung f\u00fcr Laptop\u2026");
    }
}

TEST_F(TranslatedWindow, GermanTellsThatNoDevicesArePaired) {
    // Replaces the three devices from SetUp with an empty but readable list, which must be told
    // apart from the unreadable one in the next test.
    store->writeDevices({});
    installTranslations(german);
    open(1);
    EXPECT_TRUE(
        texts().contains("Keine Geräte gekoppelt. Öffne Zuvo und wähle „Gerät hinzufügen…“."))
        << texts().join(" | ").toStdString();
}

TEST_F(TranslatedWindow, GermanTellsThatTheDeviceListCannotBeRead) {
    // Written past the store, over the list from SetUp. This is valid JSON, but the entry has no
    // name, so the test covers an incomplete list and not a syntax error: the window must say so
    // and not show a half-filled row.
    std::ofstream(store->root() / "devices.json") << R"([{"id":"phone","connected":true}])";
    installTranslations(german);
    open(1);
    EXPECT_TRUE(texts().contains(
        "Die Geräteliste von Zuvo kann nicht gelesen werden. Öffne Zuvo und versuche es dann "
        "erneut."))
        << texts().join(" | ").toStdString();
}

TEST_F(TranslatedWindow, EnglishAfterGermanShowsTheTextsExactlyAsWritten) {
    installTranslations(german);
    // Installed on top of German without clearing it first, so this call has to remove the earlier
    // translation itself.
    installTranslations(english);

    open(2);
    EXPECT_EQ(window().windowTitle(), "Send with Zuvo");
    for (const char* text : {"Send to…", "2 files", "Connected", "Not nearby", "Cancel"}) {
        EXPECT_TRUE(texts().contains(text))
            << text << " not among " << texts().join(" | ").toStdString();
    }
    click("Laptop");
    EXPECT_TRUE(texts().contains("Send to 2 devices")) << texts().join(" | ").toStdString();
}

TEST_F(TranslatedWindow, TheFirstPreferredLanguageWithATranslationOrEnglishWins) {
    struct Case {
        QStringList languages;
        QString cancel;
    };
    // Cancel is the probe because the button is there whatever the devices and files are. The
    // underscore in de_CH is the way POSIX locale names are written, and it must work like the
    // hyphen.
    const Case cases[] = {
        {{"fr-FR", "fr", "de-AT", "de"}, "Abbrechen"},  // no French: German comes next
        {{"de_CH"}, "Abbrechen"},                       // a region falls back on its language
        {{"en-GB", "de"}, "Cancel"},                    // English comes before German
        {{"fr-FR"}, "Cancel"},                          // nothing translated: the texts as written
        {{}, "Cancel"},
    };
    for (const Case& c : cases) {
        // Nothing is cleared between the cases, so their order matters: en-GB comes right after a
        // German case and also shows that choosing English drops the German texts.
        installTranslations(c.languages);
        open(1);
        EXPECT_TRUE(texts().contains(c.cancel))
            << c.languages.join(",").toStdString() << ": " << texts().join(" | ").toStdString();
    }
}

}  // namespace
}  // namespace zuvo::share_app
