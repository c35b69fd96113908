// The display language of this run: English until the user switches, never
// stored. Every text the user sees exists as an English and a Traditional
// Chinese pair and is chosen here when it is built.
#pragma once

#include <QString>

namespace tamr {

// 0 English, 1 Traditional Chinese.
int displayLanguage();

// Flips the language and gives the new value.
int toggleDisplayLanguage();

QString pickText(const QString& english, const QString& chinese);

}  // namespace tamr
