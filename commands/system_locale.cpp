// The system's regional settings as the compression log needs them.
#include "commands/system_locale.h"

#include <QDateTime>
#include <QRegularExpression>

namespace fic {

QString TimeSeparatorOf(const QString& timeFormat) {
  const QString fallback = QStringLiteral(":");
  qsizetype i = timeFormat.indexOf(QRegularExpression(QStringLiteral("[hH]")));
  if (i < 0) return fallback;
  while (i < timeFormat.size() && (timeFormat[i] == u'h' || timeFormat[i] == u'H')) ++i;
  // Qt's format language: text between single quotes is literal, two quotes are one quote,
  // and an unquoted letter is a field of its own, which a separator cannot hold.
  QString separator;
  bool quoted = false;
  for (; i < timeFormat.size(); ++i) {
    const QChar c = timeFormat[i];
    if (c == u'\'') {
      if (i + 1 < timeFormat.size() && timeFormat[i + 1] == u'\'') {
        separator += c;
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && c == u'm') {
      return separator.isEmpty() ? fallback : separator;
    } else if (!quoted && c.isLetter()) {
      return fallback;
    } else {
      separator += c;
    }
  }
  return fallback;  // no minutes after the hours
}

LogLocale LogLocaleOf(const QLocale& locale) {
  LogLocale result;
  if (!locale.decimalPoint().isEmpty()) result.DecimalSeparator = locale.decimalPoint().toStdString();
  if (!locale.groupSeparator().isEmpty()) result.ThousandsSeparator = locale.groupSeparator().toStdString();
  result.Date = [locale] { return locale.toString(QDate::currentDate(), QLocale::ShortFormat).toStdString(); };

  // Qt gives a whole time format; the log takes only its separator and whether hours are padded.
  const QString format = locale.timeFormat(QLocale::ShortFormat);
  const QString separator = TimeSeparatorOf(format);
  const bool leadingZero = format.contains(QLatin1String("hh")) || format.contains(QLatin1String("HH"));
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

LogLocale SystemLogLocale() { return LogLocaleOf(QLocale::system()); }

}  // namespace fic
