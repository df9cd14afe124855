/*
 * Checks how settings travel between brain-settings.json and BrainSettingsV2, through real files
 * in a temporary folder. Tests write raw text and load it with a store, or save a value and read
 * the bytes back. Loading has no error to return: a file that is missing, too long or wrong in one
 * place gives the complete defaults. Saving does report failure, and it writes version 2 whichever
 * version was read.
 */
#include "brain/rarar/settings.hpp"

#include "platform/temp_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace rarar::settings {
namespace {

using models::BrainModelId;

class BrainSettingsTest : public ::testing::Test {
protected:
    // A new store for each call, so a load after a save has to get its values from the file and
    // not from the store that saved them.
    BrainSettingsStore store() const { return BrainSettingsStore::in_folder(m_folder); }
    void write(std::string_view text) const
    {
        // Replaces what an earlier write left. The stream is a temporary, closed at the end of
        // this statement, so the text is on disk before the next load; binary mode keeps the byte
        // count exact for the size limit.
        std::ofstream(m_folder / "brain-settings.json", std::ios::binary) << text;
    }
    std::string read() const
    {
        // Binary here as well, so line ends are compared as they were written.
        std::ifstream file(m_folder / "brain-settings.json", std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    platform::TempFolder m_temp;
    // Refers into m_temp and so must stay declared after it: members are set up in the order they
    // are declared.
    const std::filesystem::path& m_folder = m_temp.path();
};

TEST_F(BrainSettingsTest, MissingFileGivesTheDefaults)
{
    BrainSettingsV2 settings = store().load();
    EXPECT_EQ(settings.version, 2);
    EXPECT_EQ(settings.model, BrainModelId::RararParticle);
    EXPECT_TRUE(settings.workbench.is_classic());
    EXPECT_FALSE(settings.hud.collapsed);
    // The extra parentheses keep the commas inside the braces from being taken as further macro
    // arguments.
    EXPECT_EQ(settings.hud.open, (std::array<bool, 5> { true, true, true, false, false }));
    EXPECT_EQ(settings.hud.thought, ThoughtMode::Show);
}

TEST_F(BrainSettingsTest, ReadsBothVersions)
{
    struct Case {
        const char* name;
        std::string_view text;
        BrainSettingsV2 expected;
    };
    // Expected values start from the defaults and change just what the file names, so keys left
    // out are checked too. The default version is 2, so a version 1 file must also come back as
    // version 2.
    BrainSettingsV2 rat;
    rat.model = BrainModelId::Rat;
    BrainSettingsV2 full;
    full.model = BrainModelId::ExplodedLobes;
    full.workbench = StageBrain::atlas(BrainModelId::Zebrafish);
    full.hud = { true, { false, true, false, true, false }, ThoughtMode::Mask };
    BrainSettingsV2 partial_hud;
    partial_hud.model = BrainModelId::Neural;
    partial_hud.hud.thought = ThoughtMode::Hide;
    const Case cases[] = {
        { "version 1", R"({"version": 1, "model": "rat"})", rat },
        { "version 2 without optional keys", R"({"version": 2, "model": "rat"})", rat },
        { "every key", R"({"version":2,"model":"exploded-lobes","workbench":{"rarar":"zebrafish"},
            "hud":{"collapsed":true,"open":[false,true,false,true,false],"thought":"mask"}})",
            full },
        { "model as a single-key map", R"({"version": 2, "model": {"rat": null}, "workbench": "classic"})",
            rat },
        { "part of the hud", R"({"version": 2, "model": "neural", "hud": {"thought": "hide"}})",
            partial_hud },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.text);
        EXPECT_EQ(store().load(), c.expected);
    }
}

TEST_F(BrainSettingsTest, AnyWrongValueGivesAllDefaults)
{
    // Most rows name a valid model such as rat, so a loader that kept the good parts would return
    // it and fail here. Close misses count as wrong: four open flags instead of five, Rat for rat,
    // an underscore for the hyphen, 2.0 for 2, a repeated key, or a hud in version 1.
    const std::string_view files[] = {
        R"({"version": 2, "model": "rat", "extra": 1})",
        R"({"version": 2, "model": "neural", "model": "rat"})",
        R"({"version": 2, "model": "rat", "hud": {"open": [true, true, true, false]}})",
        R"({"version": 2, "model": "rat", "workbench": "rarar"})",
        R"({"version": 2, "model": "Rat"})",
        R"({"version": 2, "model": "exploded_lobes"})",
        R"({"version": 2, "model": ""})",
        R"({"version": 2, "model": {"rat": null, "neural": null}})",
        R"({"version": 2, "model": 5})",
        R"({"version": 2, "model": "rat", "hud": {"thought": "blur"}})",
        R"({"version": 2, "model": "rat", "hud": {"colour": "red"}})",
        R"({"version": 1, "model": "rat", "hud": {}})",
        R"({"version": 2})",
        R"({"version": 3, "model": "rat"})",
        R"({"version": 2.0, "model": "rat"})",
        R"({"version": "2", "model": "rat"})",
        R"({"version": -2, "model": "rat"})",
        R"({"model": "rat"})",
        R"([2, "rat"])",
        R"({"version": 2, "model": "rat")",
    };
    for (std::string_view text : files) {
        SCOPED_TRACE(text);
        write(text);
        EXPECT_EQ(store().load(), BrainSettingsV2 {});
    }
}

TEST_F(BrainSettingsTest, ReadsAtMost4096Bytes)
{
    std::string exact = R"({"version": 2, "model": "rat"})";
    // Spaces after the closing brace leave the JSON valid, so length alone decides. The text has
    // 30 bytes and gets 4066 spaces; one more makes 4097 and gives the defaults.
    exact += std::string(4096 - exact.size(), ' ');
    write(exact);
    EXPECT_EQ(store().load().model, BrainModelId::Rat);
    write(exact + " ");
    EXPECT_EQ(store().load(), BrainSettingsV2 {});
}

TEST_F(BrainSettingsTest, WritesVersionTwoInPlace)
{
    // Starts from version 1 to show that loading, changing and saving moves the file to version 2
    // and keeps its model.
    write(R"({"version": 1, "model": "rat"})");
    BrainSettingsV2 settings = store().load();
    settings.workbench = StageBrain::atlas(BrainModelId::HumanRarar);
    settings.hud.thought = ThoughtMode::Mask;
    ASSERT_TRUE(store().save(settings));
    // Compared byte for byte: key order, two-space indents and no line end after the last brace
    // are all part of the format.
    EXPECT_EQ(read(), R"({
  "version": 2,
  "model": "rat",
  "workbench": {
    "rarar": "human-atlas"
  },
  "hud": {
    "collapsed": false,
    "open": [
      true,
      true,
      true,
      false,
      false
    ],
    "thought": "mask"
  }
})");
    EXPECT_EQ(store().load(), settings);

    ASSERT_TRUE(store().save(BrainSettingsV2 {}));
    EXPECT_NE(read().find(R"("workbench": "classic",)"), std::string::npos);
    EXPECT_EQ(store().load(), BrainSettingsV2 {});
}

TEST_F(BrainSettingsTest, SavingCreatesTheFolderAndReportsWhatFails)
{
    // Two levels are missing, so making just the last folder would not be enough.
    BrainSettingsStore deep = BrainSettingsStore::in_folder(m_folder / "not" / "yet");
    ASSERT_TRUE(deep.save(BrainSettingsV2 {}));
    EXPECT_TRUE(std::filesystem::is_regular_file(m_folder / "not" / "yet" / "brain-settings.json"));

    // The file just saved is used as a folder here, so no folder can be made at that path.
    BrainSettingsStore blocked
        = BrainSettingsStore::in_folder(m_folder / "not" / "yet" / "brain-settings.json");
    auto saved = blocked.save(BrainSettingsV2 {});
    ASSERT_FALSE(saved);
    EXPECT_FALSE(saved.error().text().empty());

    // Now the folder is fine but the settings path itself is a directory. Saving passes on the
    // system's message, while loading from the same place quietly gives the defaults.
    std::filesystem::create_directories(m_folder / "dir" / "brain-settings.json");
    auto into_directory = BrainSettingsStore::in_folder(m_folder / "dir").save(BrainSettingsV2 {});
    ASSERT_FALSE(into_directory);
    EXPECT_EQ(into_directory.error().text(), "Is a directory");
    EXPECT_EQ(BrainSettingsStore::in_folder(m_folder / "dir").load(), BrainSettingsV2 {});
}

} // namespace
} // namespace rarar::settings
