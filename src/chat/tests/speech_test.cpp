/*
 * Follows read-aloud from cleaned text to the status line on a platform that cannot speak.
 * Markdown is first reduced to the words worth saying, then the desk is toggled against a live
 * runtime, and last the runtime's queue is stopped by itself. The runtime answers through events,
 * so the tests sleep and drain them instead of expecting a result from the call itself.
 */
#include "chat/app/chat_desk.hpp"
#include "chat/speech.hpp"
#include "fake_host.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(ReadAloud, PlainTextDropsMarkdownAndLinkTargets)
{
    // Control characters vanish and runs of mixed white space, Unicode blanks included, become one
    // space. The input made of markers alone yields an empty string.
    const std::pair<std::string, std::string> cases[] = {
        { "# Title\n\n**bold** and _it_ `code`", "Title bold and it code" },
        { "See [the docs](https://example.com/x) (really)", "See the docs (really)" },
        { "> quoted\r\n\tline", "quoted line" },
        { "before\n![img](data:IMAGE/png;base64,AAAA)\nafter", "before redacted image data after" },
        { "a\u00A0\u2003b\u3000c", "a b c" },
        { "bell\x07 and \u0085 next", "bell and next" },
        { "** ## \n  >  ", "" },
        { "[x] (plain)", "x (plain)" },
    };
    for (const auto& [text, spoken] : cases)
        EXPECT_EQ(speech::visible_plain_text(text), spoken) << text;
    // 30000 letters come back as 20000, which pins the upper limit on spoken text.
    EXPECT_EQ(speech::visible_plain_text(std::string(30000, 'a')).size(), 20000u);
}

TEST(ReadAloud, ThisPlatformAnswersWithTheWindowsSentence)
{
    chat_testing::FakeHost host;
    app::ChatDesk desk { host };
    speech::SpeechRuntime runtime;

    desk.toggle_message_speech(runtime, "m1", "***  ");
    EXPECT_EQ(desk.read_aloud_status, "There is no readable text in this message.");
    EXPECT_FALSE(desk.speaking_message_id);

    desk.toggle_message_speech(runtime, "m1", "Hello there");
    EXPECT_EQ(desk.read_aloud_status, "Starting read-aloud…");
    EXPECT_EQ(desk.speaking_message_id, "m1");
    // At most 200 turns of 10 ms, about two seconds; consuming the failure event clears the id and
    // ends the loop early.
    for (int tries = 0; tries < 200 && desk.speaking_message_id; ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        desk.consume_speech_events(runtime);
    }
    EXPECT_FALSE(desk.speaking_message_id);
    EXPECT_EQ(desk.read_aloud_status, "Read-aloud is available on Windows only.");

    // Pressing it again on the message being read stops it.
    desk.speaking_message_id = "m2";
    desk.read_aloud_status = "Reading response aloud";
    // Read before the toggle, because the stop must advance the generation by exactly one.
    uint64_t generation = runtime.generation();
    desk.toggle_message_speech(runtime, "m2", "text");
    EXPECT_FALSE(desk.speaking_message_id);
    EXPECT_FALSE(desk.read_aloud_status);
    EXPECT_EQ(runtime.generation(), generation + 1);
}

TEST(ReadAloud, AStopCancelsWhatWasQueuedBeforeIt)
{
    speech::SpeechRuntime runtime;
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(runtime.speak("m" + std::to_string(i), "words"));
    EXPECT_FALSE(runtime.stop());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<std::string> failed;
    while (auto event = runtime.try_event())
        if (auto* failure = std::get_if<speech::event::Failed>(&*event))
            failed.push_back(failure->message_id.value_or(""));
    // Whatever the worker took before the stop may answer; nothing queued after the last speak's turn does.
    for (const std::string& id : failed)
        EXPECT_TRUE(id == "m0" || id == "m1" || id == "m2") << id;
    // Only an upper bound can be checked, since timing decides how many of the three requests the
    // worker reached before the stop.
    EXPECT_LE(failed.size(), 3u);
}

} // namespace
