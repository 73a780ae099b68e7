// The settings form's text values and Save's section-by-section parse, on plain values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/download/network_settings.h"
#include "game/launch_settings.h"
#include "launcher_state/store/network_preferences.h"
#include "ui/settings/settings_form.h"

namespace vantor::ui {
namespace {

namespace ls = launcher_state;

// Every test starts from a default-constructed workspace, so the numbers expected below are the
// launcher's own defaults and no file is read.
SettingsSnapshot defaults() { return settings_snapshot(ls::Workspace{}); }

TEST(SettingsForm, DefaultSettingsGiveTheFieldTextsInOrder) {
  // The order is that of kSettingsFieldIds, which the loop below pairs with these texts by index.
  // Whole values carry no fraction, so a scale of 1.0 reads "1", while 12.5 keeps its decimal. An
  // unset text setting gives an empty string.
  const std::vector<std::string> expected = {"512", "1",  "1280", "720", "",   "12.5",
                                             "5000", "",  "",     "",    "",   "",
                                             "",    "20", "600",  "3",   "6",  ""};
  const SettingsFieldValues values = settings_form_values(defaults());
  // An assertion and not an expectation, because the loop indexes expected by the size of values
  // and would run past its end if the two differed.
  ASSERT_EQ(values.size(), expected.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(values[i].first, kSettingsFieldIds[i]);
    EXPECT_EQ(values[i].second, expected[i]) << values[i].first;
  }
  // Index 1 is the interface scale. 1.25 has an exact binary form, so its text must come out with
  // no rounding digits.
  SettingsSnapshot scaled = defaults();
  scaled.preferences.ui_scale = 1.25f;
  EXPECT_EQ(settings_form_values(scaled)[1].second, "1.25");
}

// One edited text per case; the unchanged form saves without any error.
struct TextCase {
  std::string field;  // a keyed id, or "max-memory", "java", "jvm-args"
  std::string text;
  // An index into SettingsCheck::errors. The sections other than this one must stay without an
  // error.
  size_t section;
  std::optional<std::string> error;  // none: accepted
};

// Writes one edit into the texts. at() finds an existing entry and adds none, so a case has to
// name an id the form really has.
void set_text(SettingsTexts& texts, const std::string& field, const std::string& text) {
  // These three have members of their own in SettingsTexts and are not in the keyed map. "java" is
  // this table's name for the path; the page's input is called "java-path".
  if (field == "max-memory")
    texts.max_memory = text;
  else if (field == "java")
    texts.java_path = text;
  else if (field == "jvm-args")
    texts.jvm_args = text;
  else
    texts.fields.at(field) = text;
}

// Each case edits one text of an otherwise valid form, so an error can only come from that edit.
TEST(SettingsForm, EachFieldRefusesWithItsSectionsMessage) {
  // The expected text is taken from the validator itself, so the case checks that its message
  // reaches the form unchanged. This needs -Xmx2G to be an argument the validator refuses.
  const std::string bad_jvm =
      game::validate_launch_settings(game::LaunchSettings{"-Xmx2G"}).error().full_text();
  // The cases separate two refusals. Text that is no number of the field's type asks for a number:
  // for the width that is "-1", "1.5", the empty text and 4294967296, one more than 32 unsigned
  // bits hold. A number outside the limits names them: 319 is one below 320, 16385 one above
  // 16384. The limits themselves are allowed, as 4096 shows. NaN parses as a number and must still
  // fail the range, although every ordered comparison with it is false. Surrounding spaces are
  // dropped, so " 99 " fails for its range and not its spelling.
  const std::vector<TextCase> cases = {
      {"max-memory", "300", 0, "Maximum memory must be between 1 and 256."},
      {"max-memory", "0", 0, "Maximum memory must be between 1 and 256."},
      {"min-memory", "100", 0, "Minimum memory must be between 128 and 4096."},
      {"min-memory", "4096", 0, std::nullopt},
      {"java", "/opt/java\0x", 0, "Java path contains an invalid character."},
      {"jvm-args", "-Xmx2G", 0, bad_jvm},
      {"ui-scale", "abc", 1, "Enter a number for Interface scale."},
      {"ui-scale", "2", 1, "Interface scale must be between 0.75 and 1.75."},
      {"ui-scale", "NaN", 1, "Interface scale must be between 0.75 and 1.75."},
      {"ui-scale", " 1.25 ", 1, std::nullopt},
      {"width", "-1", 2, "Enter a number for Window width."},
      {"width", "4294967296", 2, "Enter a number for Window width."},
      {"width", "1.5", 2, "Enter a number for Window width."},
      {"width", "", 2, "Enter a number for Window width."},
      {"width", "319", 2, "Window width must be between 320 and 16384."},
      {"height", "16385", 2, "Window height must be between 240 and 16384."},
      {"font-size", "30", 3, "Console font size must be between 10 and 24."},
      {"font-size", "9.5", 3, "Console font size must be between 10 and 24."},
      {"history", " 99 ", 3, "Console history must be between 100 and 50000."},
      {"connect-timeout", "4", 5, "Connection timeout must be between 5 and 120."},
      {"request-timeout", "1801", 5, "Request timeout must be between 15 and 1800."},
      {"attempts", "11", 5, "Download attempts must be between 1 and 10."},
      {"concurrent", "x", 5, "Enter a number for Concurrent downloads."},
      {"data-directory", "games", 6, "Choose an absolute path for the data directory."},
      {"data-directory", " /srv/games ", 6, std::nullopt},
  };
  for (const TextCase& c : cases) {
    // Fresh texts for each case, so that no edit carries over into the next. The length 11 used
    // for Java counts nine characters of path, the NUL and the x.
    SettingsTexts texts = settings_texts(defaults());
    // std::string from a literal stops at NUL; the Java case needs the whole text.
    set_text(texts, c.field,
             c.field == "java" ? std::string("/opt/java\0x", 11) : c.text);
    // The arguments are the stored settings, the toggles and choices as the form shows them, the
    // texts, and whether the environment fixes the data directory.
    const SettingsCheck check = check_settings_form(defaults(), defaults(), texts, false);
    // All sections are compared, so a message that lands in the wrong section fails as well as one
    // that is absent.
    for (size_t s = 0; s < kSettingsSectionCount; ++s) {
      const std::optional<std::string> expected = s == c.section ? c.error : std::nullopt;
      EXPECT_EQ(check.errors[s], expected) << c.field << " = '" << c.text << "', section " << s;
    }
  }
}

// The maximum is in GB and the minimum in MiB: 4 GB gives an upper limit of 4 * 1024 = 4096, and
// 8192 is over it.
TEST(SettingsForm, MinimumMemoryIsBoundedByTheMaximumOfTheSameSave) {
  SettingsTexts texts = settings_texts(defaults());
  texts.max_memory = "4";
  texts.fields.at("min-memory") = "8192";
  EXPECT_EQ(check_settings_form(defaults(), defaults(), texts, false).errors[0],
            "Minimum memory must be between 128 and 4096.");
  // A refused maximum leaves the minimum unchecked: the section shows one message.
  texts.max_memory = "300";
  EXPECT_EQ(check_settings_form(defaults(), defaults(), texts, false).errors[0],
            "Maximum memory must be between 1 and 256.");
}

// A section applies as a whole or not at all. One bad value sends the others of its section back
// to what is stored, while the remaining sections take their new values.
TEST(SettingsForm, RefusedSectionsKeepTheStoredValuesAndTheOthersApply) {
  SettingsSnapshot controls = defaults();
  controls.preferences.fullscreen = true;  // section 2
  // Valid in itself, but it shares section 1 with the scale of 3, which is above 1.75.
  controls.keep_open = false;              // section 1, refused below
  controls.preferences.console_wrap = true;
  SettingsTexts texts = settings_texts(defaults());
  texts.max_memory = "8";
  texts.java_path = "  /opt/jdk/bin/java ";
  texts.fields.at("ui-scale") = "3";  // section 1 fails
  texts.fields.at("width") = "1920";
  texts.fields.at("history") = "800";
  texts.fields.at("wrapper") = "gamemoderun";
  texts.environment = "A=1";
  texts.fields.at("attempts") = "0";  // section 5 fails
  // Within its limits, yet dropped together with the 0 attempts; the result below is the stored 6.
  texts.fields.at("concurrent") = "12";
  texts.fields.at("data-directory") = "/srv/games";
  const SettingsCheck check = check_settings_form(defaults(), controls, texts, false);
  EXPECT_TRUE(check.has_errors());
  EXPECT_TRUE(check.errors[1] && check.errors[5]);
  // The accepted snapshot is complete: it mixes new values with stored ones, so a caller can save
  // it even when has_errors() is true.
  const SettingsSnapshot& a = check.accepted;
  EXPECT_EQ(a.memory_gb, 8u);
  EXPECT_EQ(a.java_path, "/opt/jdk/bin/java");
  EXPECT_TRUE(a.keep_open) << "section 1 was refused";
  EXPECT_EQ(a.preferences.ui_scale, 1.0f);
  EXPECT_TRUE(a.preferences.fullscreen);
  EXPECT_EQ(a.preferences.width, 1920u);
  EXPECT_TRUE(a.preferences.console_wrap);
  EXPECT_EQ(a.preferences.console_history, 800u);
  EXPECT_EQ(a.preferences.wrapper, "gamemoderun");
  EXPECT_EQ(a.preferences.environment, "A=1");
  EXPECT_EQ(a.preferences.concurrent_downloads, 6u) << "section 5 was refused";
  EXPECT_EQ(a.preferences.data_directory, "/srv/games");
}

// The default mode is not Custom, so the ftp address passes unchecked the first time and is stored
// as typed. With the mode set to Custom the same texts are refused.
TEST(SettingsForm, ProxyIsCheckedOnlyInCustomModeAndFieldsAreKeptEitherWay) {
  SettingsSnapshot controls = defaults();
  SettingsTexts texts = settings_texts(defaults());
  texts.fields.at("proxy-url") = "ftp://proxy.example";
  texts.fields.at("proxy-user") = "me";
  SettingsCheck direct = check_settings_form(defaults(), controls, texts, false);
  EXPECT_FALSE(direct.errors[5]);
  EXPECT_EQ(direct.accepted.preferences.proxy_url, "ftp://proxy.example");
  EXPECT_EQ(direct.accepted.preferences.proxy_username, "me");
  // The mode is a choice and not a text, so it reaches the check through the controls.
  controls.preferences.proxy_mode = ls::ProxyMode::Custom;
  // Builds the expected message by sending the same address through the same conversion and
  // validator.
  ls::Preferences custom = defaults().preferences;
  custom.proxy_mode = ls::ProxyMode::Custom;
  custom.proxy_url = "ftp://proxy.example";
  const std::string expected =
      game::download::validate_proxy_url(ls::network_settings_of(custom)).error().full_text();
  EXPECT_EQ(check_settings_form(defaults(), controls, texts, false).errors[5], expected);
}

// With the last argument true the field's text is neither checked nor stored, so "games" raises no
// error and the stored empty value stays.
TEST(SettingsForm, DataDirectoryFromTheEnvironmentIgnoresTheField) {
  SettingsTexts texts = settings_texts(defaults());
  texts.fields.at("data-directory") = "games";
  SettingsCheck check = check_settings_form(defaults(), defaults(), texts, true);
  EXPECT_FALSE(check.errors[6]);
  EXPECT_EQ(check.accepted.preferences.data_directory, "");
  // The stored directory is still checked in this mode: a relative one is reported although the
  // user cannot edit it here.
  SettingsSnapshot stored = defaults();
  stored.preferences.data_directory = "relative";
  check = check_settings_form(stored, stored, settings_texts(stored), true);
  EXPECT_EQ(check.errors[6], "Choose an absolute path for the data directory.");
  // Without the variable an empty field clears the configured directory.
  stored.preferences.data_directory = "/srv/games";
  texts = settings_texts(stored);
  // Spaces alone are trimmed to nothing, and an empty directory is accepted without the test for
  // an absolute path.
  texts.fields.at("data-directory") = "  ";
  EXPECT_EQ(check_settings_form(stored, stored, texts, false).accepted.preferences.data_directory,
            "");
}

// Texts and controls are compared separately, so an edit in either one is enough. Texts made from
// the stored snapshot itself count as no change.
TEST(SettingsForm, DiffersFromTheSavedSettingsByAnyTextOrToggle) {
  const SettingsSnapshot stored = defaults();
  EXPECT_FALSE(settings_form_differs(stored, stored, settings_texts(stored)));
  SettingsTexts texts = settings_texts(stored);
  texts.environment = "A=1";
  EXPECT_TRUE(settings_form_differs(stored, stored, texts));
  SettingsSnapshot controls = stored;
  controls.preferences.proxy_mode = ls::ProxyMode::Direct;
  EXPECT_TRUE(settings_form_differs(stored, controls, settings_texts(stored)));
}

}  // namespace
}  // namespace vantor::ui
