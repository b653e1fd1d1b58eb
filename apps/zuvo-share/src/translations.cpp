/*
 * Looks for the first language with a compiled translation and keeps at most one translator
 * installed. A function-local static owns it, since Qt holds just a pointer and the translator
 * must outlive the call.
 */
#include "translations.hpp"

#include <QCoreApplication>
#include <QString>
#include <QTranslator>
#include <memory>

namespace zuvo::share_app {

namespace {

// Where the build puts the compiled translations, zuvo-share_LANGUAGE.qm, among the resources.
constexpr const char* translationsDirectory = ":/i18n";

bool isEnglish(const QString& language) {
    return language == "C" || language == "en" || language.startsWith("en_");
}

}  // namespace

void installTranslations(const QStringList& languages) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    for (QString language : languages) {
        // The names use underscores: "de-AT" asks for zuvo-share_de_AT, and QTranslator::load()
        // then tries shorter names such as zuvo-share_de.
        language.replace('-', '_');
        if (isEnglish(language)) break;
        auto translator = std::make_unique<QTranslator>();
        if (translator->load("zuvo-share_" + language, translationsDirectory)) {
            QCoreApplication::installTranslator(translator.get());
            installed = std::move(translator);
            break;
        }
    }
}

}  // namespace zuvo::share_app
