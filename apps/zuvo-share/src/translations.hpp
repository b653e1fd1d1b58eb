#pragma once

#include <QLocale>
#include <QStringList>

namespace zuvo::share_app {

// Installs the translation of the window's texts for the first of `languages` (most preferred
// first, as QLocale::uiLanguages() lists them) that has one, replacing any installed before,
// for Qt's own texts and for ui::qt::qtTextLookup(). English, the language of the texts
// themselves, needs none: a language list that reaches English before a translation keeps
// English. Needs the QApplication.
void installTranslations(const QStringList& languages = QLocale().uiLanguages());

}  // namespace zuvo::share_app
