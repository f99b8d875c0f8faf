// The system's regional settings as the compression log needs them.
#pragma once

#include <QLocale>
#include <QString>

#include "storage/log.h"

namespace fic {

// Decimal and group separators, short date and h:mm:ss time from QLocale::system().
LogLocale SystemLogLocale();

// The same from any locale.
LogLocale LogLocaleOf(const QLocale& locale);

// What a Qt time format puts between its hours and its minutes, quotes removed ("HH 'h' mm"
// gives " h "); ":" when that is empty or holds anything but literal characters.
QString TimeSeparatorOf(const QString& timeFormat);

}  // namespace fic
