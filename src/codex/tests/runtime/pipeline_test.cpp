/*
 * Tests the stages between the App Server and the session. Child output is split into lines and
 * sent over a channel by a reader thread, while reduce() sorts wire events into the kinds a
 * session handles. The bridge test joins the stages: writer commands go out to the socket, and
 * what the socket delivers passes through the reducer to the reduced channel. Channel ends held by
 * the test take the place of the socket and the session.
 */
#include "codex/runtime/pipeline.hpp"
#include "codex/tests/test_json.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace codex::runtime {
namespace {

using test::json_value;
using namespace std::chrono_literals;

// Runs a splitter over the whole input and collects its text pieces with their byte counts.
// finish() must follow the last push, as it hands out a remainder that has no newline.
std::vector<std::pair<std::string, uint64_t>> lines_of(std::string_view bytes)
{
    std::vector<std::pair<std::string, uint64_t>> lines;
    OutputLineSplitter splitter;
    auto emit = [&](std::string text, uint64_t count) { lines.emplace_back(std::move(text), count); };
    // Fed in uneven chunks, as reads come.
    for (size_t at = 0; at < bytes.size(); at += 777)
        splitter.push(bytes.substr(at, 777), emit);
    splitter.finish(emit);
    return lines;
}

TEST(OutputReader, LinesArePiecesOfAtMost8192BytesWithTheirByteCounts)
{
    auto long_line = lines_of(std::string(20000, 'x'));
    ASSERT_EQ(long_line.size(), 3u);
    EXPECT_EQ(long_line[0].first.size(), 8192u);
    // The byte that overflows a full piece is counted but not kept in the text, so 8192 characters
    // stand for 8193 bytes. The counts still add up to the input: 8193 + 8193 + 3614 = 20000.
    EXPECT_EQ(long_line[0].second, 8193u);
    EXPECT_EQ(long_line[1].first.size(), 8192u);
    EXPECT_EQ(long_line[1].second, 8193u);
    EXPECT_EQ(long_line[2].first.size(), 3614u);
    EXPECT_EQ(long_line[2].second, 3614u);

    auto mixed = lines_of("  listening on: ws://127.0.0.1:9  \n    \nbad \xff byte\n");
    ASSERT_EQ(mixed.size(), 3u);
    // The text is trimmed but the count covers the raw line: 2 blanks, 30 characters, 2 blanks and
    // the newline make 35.
    EXPECT_EQ(mixed[0], std::make_pair(std::string("listening on: ws://127.0.0.1:9"), uint64_t(35)));
    // A blank line is still reported, with empty text and its 4 blanks plus newline counted.
    EXPECT_EQ(mixed[1], std::make_pair(std::string(), uint64_t(5)));
    // A byte that is not valid UTF-8 becomes the replacement character instead of dropping the
    // line.
    EXPECT_EQ(mixed[2].first, "bad \ufffd byte");
}

TEST(OutputReader, ThreadSendsLinesThenClosed)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    auto [sender, receiver] = platform::bounded_channel<ChildOutputEvent>(CHILD_OUTPUT_CAPACITY);
    // The reader takes ownership of the read end, so the test closes just the write end. That
    // close gives the reader its end of file, without which neither "two" nor Closed would come.
    spawn_child_output_reader(platform::UniqueFd(fds[0]), "stderr", std::move(sender));
    (void)!::write(fds[1], "one\ntwo", 7);
    ::close(fds[1]);
    auto first = receiver.recv_timeout(5s);
    ASSERT_TRUE(first);
    EXPECT_EQ(std::get<ChildOutputEvent::Line>(first->value).text, "one");
    auto second = receiver.recv_timeout(5s);
    // "two" has no newline, so its count is 3, where a finished line would have one more.
    EXPECT_EQ(std::get<ChildOutputEvent::Line>(second->value).byte_count, 3u);
    auto closed = receiver.recv_timeout(5s);
    ASSERT_TRUE(closed);
    EXPECT_TRUE(std::holds_alternative<ChildOutputEvent::Closed>(closed->value));
}

TEST(Reducer, ClassifiesEveryFrame)
{
    // Neither a method nor an id: the frame cannot be a request, a notification or a response.
    auto reduced = reduce({ WireEvent::Message { json_value(R"({"jsonrpc":"2.0"})") } });
    EXPECT_TRUE(std::holds_alternative<ReducedEvent::ProtocolFailure>(reduced.value));

    // The method is known but turnId, itemId and delta are absent. The failure text names the
    // method and leaves the payload out.
    reduced = reduce({ WireEvent::Message {
        json_value(R"({"method":"item/agentMessage/delta","params":{"threadId":"t"}})") } });
    ASSERT_TRUE(std::holds_alternative<ReducedEvent::ProtocolFailure>(reduced.value));
    EXPECT_EQ(std::get<ReducedEvent::ProtocolFailure>(reduced.value).text,
        "malformed known protocol message method=item/agentMessage/delta");

    reduced = reduce({ WireEvent::Message { json_value(R"({"id":3,"result":{"ok":true}})") } });
    ASSERT_TRUE(std::holds_alternative<ReducedEvent::Response>(reduced.value));
    EXPECT_EQ(std::get<ReducedEvent::Response>(reduced.value).id, protocol::RequestId::integer(3));

    // The same method with its four fields present passes as a normalized event.
    reduced = reduce({ WireEvent::Message { json_value(
        R"({"method":"item/agentMessage/delta","params":{"threadId":"t","turnId":"u","itemId":"i","delta":"hi"}})") } });
    EXPECT_TRUE(std::holds_alternative<ReducedEvent::Normalized>(reduced.value));
    EXPECT_TRUE(
        std::holds_alternative<ReducedEvent::ChildOutput>(reduce({ WireEvent::ChildOutput { 4 } }).value));
    EXPECT_TRUE(std::holds_alternative<ReducedEvent::Closed>(reduce({ WireEvent::Closed {} }).value));
}

// A socket failure reaches the session as TransportFailed, then Closed through the reducer; and a
// dropped writer makes the bridge close the socket.
TEST(Bridge, SocketFailureThenClosedAndWriterDropCloses)
{
    // The test keeps the far ends: socket_outbound shows what the bridge would send, and
    // socket_inbound plays the peer.
    auto [outbound, socket_outbound]
        = platform::bounded_channel<transport::WebSocketOutbound>(transport::OUTBOUND_CAPACITY);
    auto [socket_inbound, inbound]
        = platform::bounded_channel<transport::WebSocketInbound>(transport::INBOUND_CAPACITY);
    auto [writer, writer_receiver] = platform::bounded_channel<WriterCommand>(WRITER_CAPACITY);
    auto [wire_sender, wire] = platform::bounded_channel<WireEvent>(WIRE_CAPACITY);
    auto [reduced_sender, reduced] = platform::bounded_channel<ReducedEvent>(REDUCED_CAPACITY);
    // The reduced channel has two senders, the reducer and the bridge. The reducer must get its
    // copy here, before the next call moves the sender away.
    spawn_protocol_reducer(std::move(wire), reduced_sender);
    spawn_websocket_bridge(transport::AuthenticatedWebSocket { std::move(outbound), std::move(inbound) },
        std::move(writer_receiver), std::move(wire_sender), std::move(reduced_sender));

    writer.send({ WriterCommand::Frame { json_value(R"({"id":1})") } });
    auto sent = socket_outbound.recv_timeout(5s);
    ASSERT_TRUE(sent);
    EXPECT_TRUE(std::holds_alternative<transport::WebSocketOutbound::Message>(sent->value));

    socket_inbound.send({ transport::WebSocketInbound::Failed {
        { "connection reset", transport::WebSocketFailureKind::Transport } } });
    auto first = reduced.recv_timeout(5s);
    ASSERT_TRUE(first);
    // The failure itself arrives before Closed, so a session learns the reason before it sees the
    // end.
    ASSERT_TRUE(std::holds_alternative<ReducedEvent::TransportFailed>(first->value));
    EXPECT_EQ(std::get<ReducedEvent::TransportFailed>(first->value).failure.message, "connection reset");
    auto second = reduced.recv_timeout(5s);
    ASSERT_TRUE(second);
    EXPECT_TRUE(std::holds_alternative<ReducedEvent::Closed>(second->value));

    // Closing the writer must still produce a Close for the socket, even after the inbound side
    // has failed.
    writer.close();
    auto close = socket_outbound.recv_timeout(5s);
    ASSERT_TRUE(close);
    EXPECT_TRUE(std::holds_alternative<transport::WebSocketOutbound::Close>(close->value));
}

} // namespace
} // namespace codex::runtime
