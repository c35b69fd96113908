// The printed name of a bootstrap stage in the display language: the three
// stages a user reads about are translated, the others keep their own name.
#pragma once

#include <string>

#include "wintun/bootstrap.h"

namespace tamrel::winclient {

std::string stageText(wintun::Stage stage);

}  // namespace tamrel::winclient
