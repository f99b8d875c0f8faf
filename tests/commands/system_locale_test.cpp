// The log's regional settings taken from Qt's locales: the time separator alone, no quotes.
#include "commands/system_locale.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

namespace fic {
namespace {

TEST(TimeSeparator, OnlyTheSeparatorsCharacters) {
  struct Case {
    const char* format;
    const char* separator;
  };
  // The separator is what stands between the hour and the minutes, with quoted text taken
  // literally and a doubled quote read as one quote. The colon is the fallback when nothing stands
  // there, the hour or the minutes are missing, an unquoted letter is in between or a quote is
  // left open.
  for (const Case& c : {Case{"HH:mm", ":"}, Case{"H.mm", "."}, Case{"HH 'h' mm", " h "},
                        Case{"HH'h'mm", "h"}, Case{"h 'o''clock' mm", " o'clock "}, Case{"AP h:mm", ":"},
                        Case{"HH''mm", "'"}, Case{"HHmm", ":"}, Case{"HH x mm", ":"}, Case{"HH", ":"},
                        Case{"mm:ss", ":"}, Case{"", ":"}, Case{"HH 'h", ":"}}) {
    EXPECT_EQ(TimeSeparatorOf(QString::fromUtf8(c.format)).toStdString(), c.separator) << c.format;
  }
}

TEST(TimeSeparator, LocalesGiveTheirSeparatorInTheLog) {
  struct Case {
    const char* locale;
    const char* pattern;
  };
  for (const Case& c : {Case{"fr_CA", R"(^\d\d h \d\d h \d\d$)"}, Case{"fi_FI", R"(^\d{1,2}\.\d\d\.\d\d$)"},
                        Case{"de_DE", R"(^\d\d:\d\d:\d\d$)"}, Case{"en_US", R"(^\d{1,2}:\d\d:\d\d$)"}}) {
    const std::string time = LogLocaleOf(QLocale(QString::fromLatin1(c.locale))).Time();
    // Only the shape is compared, as the digits depend on the time of the run.
    EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.pattern)).match(QString::fromStdString(time)).hasMatch())
        << c.locale << ": " << time;
  }
}

}  // namespace
}  // namespace fic
