// The system's regional settings as the compression log needs them.
#pragma once

#include "storage/log.h"

namespace fic {

// Decimal and group separators, short date and h:mm:ss time from QLocale::system().
LogLocale SystemLogLocale();

}  // namespace fic
