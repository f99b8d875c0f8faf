// The system's regional settings as the compression log needs them.
#include "commands/system_locale.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>

namespace fic {

LogLocale SystemLogLocale() {
  const QLocale locale = QLocale::system();
  LogLocale result;
  if (!locale.decimalPoint().isEmpty()) result.DecimalSeparator = locale.decimalPoint().toStdString();
  if (!locale.groupSeparator().isEmpty()) result.ThousandsSeparator = locale.groupSeparator().toStdString();
  result.Date = [locale] { return locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString(); };

  // Qt gives a whole time format; the log takes only its separator and whether hours are padded.
  const QString format = locale.timeFormat(QLocale::ShortFormat);
  QString separator = QStringLiteral(":");
  bool leadingZero = format.contains(QLatin1String("hh")) || format.contains(QLatin1String("HH"));
  const qsizetype hour = format.indexOf(QRegularExpression(QStringLiteral("[hH]")));
  if (hour >= 0) {
    qsizetype i = hour;
    while (i < format.size() && (format[i] == u'h' || format[i] == u'H')) ++i;
    qsizetype j = i;
    while (j < format.size() && format[j] != u'm') ++j;
    if (j > i && j < format.size()) separator = format.mid(i, j - i);
  }
  result.Time = [separator, leadingZero] {
    const QTime now = QTime::currentTime();
    const QString h = leadingZero ? QStringLiteral("%1").arg(now.hour(), 2, 10, QLatin1Char('0'))
                                  : QString::number(now.hour());
    return (h + separator + QStringLiteral("%1").arg(now.minute(), 2, 10, QLatin1Char('0')) +
            separator + QStringLiteral("%1").arg(now.second(), 2, 10, QLatin1Char('0')))
        .toStdString();
  };
  return result;
}

}  // namespace fic
