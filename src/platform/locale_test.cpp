/*
 * Table-driven tests cover the picture conversion and the settings builder. A further test checks
 * that the machine's own settings give formats that print a known date and time in a recognizable
 * way.
 */
#include "platform/locale.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/systemServices.h"

namespace {

TEST(PictureToStrftime, WindowsPicturesBecomeStrftimeFormats) {
  struct Case {
    const char* picture;
    const char* format;
  };
  // The cases cover quoted literals, doubled quotes, a percent inside quotes, dropped era markers,
  // an unterminated quote and empty input.
  const Case cases[] = {
      {"dd.MM.yyyy", "%d.%m.%Y"},
      {"d/M/yy", "%d/%m/%y"},
      {"yyyy-MM-dd", "%Y-%m-%d"},
      {"H:mm:ss", "%H:%M:%S"},
      {"h:mm:ss tt", "%I:%M:%S %p"},
      {"dddd, MMMM d, yyyy", "%A, %B %d, %Y"},
      {"ddd MMM", "%a %b"},
      {"yyyy'г.'", "%Yг."},
      {"HH' h 'mm", "%H h %M"},
      {"'it''s' H", "it's %H"},
      {"'100%' d", "100%% %d"},
      {"gg yyyy", " %Y"},
      {"'unterminated", "unterminated"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::PictureToStrftime(c.picture), c.format) << c.picture;
}

TEST(MakeLocaleSettings, TakesWhatFitsAndKeepsDefaultsOtherwise) {
  struct Case {
    const char* name;
    const char *decimal, *thousands, *date, *time;
    char wantDecimal, wantThousands, wantTimeSep;
    const char *wantDate, *wantTime;
  };
  // The Russian case gives a two-byte thousands separator, so ',' stays. The dot case takes its
  // time separator from the format. "%T" offers none, so ':' stays.
  const Case cases[] = {
      {"Russian", ",", "\xC2\xA0", "%d.%m.%Y", "%H:%M:%S", ',', ',', ':', "%d.%m.%Y", "%H:%M:%S"},
      {"nothing given", "", "", "", "", '.', ',', ':', "%Y-%m-%d", "%H:%M:%S"},
      {"dot as time separator", ".", " ", "%m/%d/%Y", "%I.%M.%S %p", '.', ' ', '.', "%m/%d/%Y",
       "%I.%M.%S %p"},
      {"time format without punctuation", ",", ".", "%d.%m.%Y", "%T", ',', '.', ':', "%d.%m.%Y",
       "%T"},
  };
  for (const auto& c : cases) {
    platform::LocaleSettings s =
        platform::MakeLocaleSettings(c.decimal, c.thousands, c.date, c.time);
    EXPECT_EQ(s.decimalSeparator, c.wantDecimal) << c.name;
    EXPECT_EQ(s.thousandSeparator, c.wantThousands) << c.name;
    EXPECT_EQ(s.timeSeparator, c.wantTimeSep) << c.name;
    EXPECT_EQ(s.shortDateFormat, c.wantDate) << c.name;
    EXPECT_EQ(s.longTimeFormat, c.wantTime) << c.name;
  }
}

// Whatever the machine's regional settings are, their formats must write a
// date and a time the way the plugin log needs them.
TEST(SystemLocaleSettings, FormatsWriteTheDateAndTheTime) {
  // These are the real settings of the machine running the test, so the checks below look only for
  // pieces that any of its formats should print.
  platform::LocaleSettings s = platform::SystemLocaleSettings();
  platform::LocalTime t;
  t.year = 2024;
  t.month = 3;
  t.day = 5;
  t.hour = 13;
  t.minute = 7;
  t.second = 9;
  const std::string date = platform::FormatTime(s.shortDateFormat, t);
  const std::string time = platform::FormatTime(s.longTimeFormat, t);
  // "24" appears whether the year has two or four digits, and '5' appears whether or not the day
  // is padded.
  EXPECT_NE(date.find("24"), std::string::npos) << s.shortDateFormat << " -> " << date;
  EXPECT_NE(date.find('5'), std::string::npos) << s.shortDateFormat << " -> " << date;
  // The minute and second are expected zero-padded, as "07" and "09".
  EXPECT_NE(time.find("07"), std::string::npos) << s.longTimeFormat << " -> " << time;
  EXPECT_NE(time.find("09"), std::string::npos) << s.longTimeFormat << " -> " << time;
  // Both separators must hold a real character, not the NUL byte.
  EXPECT_NE(s.decimalSeparator, '\0');
  EXPECT_NE(s.timeSeparator, '\0');
}

}  // namespace
