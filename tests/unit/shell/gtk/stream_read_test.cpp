/*
 * Checks read_to_end and count_to_end, which drain a GInputStream on the main loop and report once
 * through a callback. read_to_end gathers the bytes into a buffer. count_to_end only counts them,
 * calling admit with the running total after each piece. Both end with an error marked over_limit
 * once more than limit bytes arrive, and read only one byte past the limit. When a read fails they
 * end with the stream's own message. The two helper streams give short pieces and then an error,
 * or give bytes without end.
 */
#include "shell/gtk/stream_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Gives its bytes in pieces of at most 3, then fails instead of ending.
struct FailingStream {
  // The parent must come first so the struct can be used as a GInputStream. bytes and left hold
  // what remains to give.
  GInputStream parent;
  const char* bytes;
  gsize left;
};
struct FailingStreamClass {
  GInputStreamClass parent;
};
// Registers the type and ties it to failing_stream_class_init and failing_stream_init below.
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)

gssize failing_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                    GError** error) {
  // The cast works because parent is the first member.
  auto* self = reinterpret_cast<FailingStream*>(stream);
  if (self->left == 0) {
    // Once the bytes run out, a read fails instead of returning 0, so no end of stream is ever
    // seen.
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the body went away");
    return -1;
  }
  // A call gives at most 3 bytes, so a 7-byte body takes three reads (3, 3 and 1) before the
  // failure.
  gsize n = std::min({count, self->left, gsize(3)});
  memcpy(buffer, self->bytes, n);
  self->bytes += n;
  self->left -= n;
  return gssize(n);
}
void failing_stream_class_init(FailingStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = failing_read;
}
void failing_stream_init(FailingStream*) {}

// Never ends: every read gives as many bytes as asked for, all counted.
struct EndlessStream {
  GInputStream parent;
  gsize given;
};
struct EndlessStreamClass {
  GInputStreamClass parent;
};
G_DEFINE_TYPE(EndlessStream, endless_stream, G_TYPE_INPUT_STREAM)

gssize endless_read(GInputStream* stream, void* buffer, gsize count, GCancellable*, GError**) {
  memset(buffer, '[', count);
  // given counts every byte handed out, so tests can see how far a reader went.
  reinterpret_cast<EndlessStream*>(stream)->given += count;
  return gssize(count);
}
void endless_stream_class_init(EndlessStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = endless_read;
}
void endless_stream_init(EndlessStream* self) {
  self->given = 0;
}

}  // namespace

namespace tamber::shell {
namespace {

// This is 2^30 bytes, far more than any body these tests use.
constexpr std::size_t kNoLimit = std::size_t{1} << 30;

StreamRead read_on_loop(GPtr<GInputStream> in, std::size_t limit = kNoLimit) {
  std::optional<StreamRead> got;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  read_to_end(std::move(in), limit, [&](StreamRead r) {
    got = std::move(r);
    g_main_loop_quit(loop);
  });
  // If read_to_end calls back before returning, got is already set, so the loop is skipped;
  // running it then would never end.
  if (!got) g_main_loop_run(loop);
  return std::move(*got);
}

StreamCount count_on_loop(GPtr<GInputStream> in, std::size_t limit,
                          std::move_only_function<bool(std::size_t)> admit) {
  std::optional<StreamCount> got;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  count_to_end(std::move(in), limit, std::move(admit), [&](StreamCount r) {
    got = std::move(r);
    g_main_loop_quit(loop);
  });
  if (!got) g_main_loop_run(loop);
  return std::move(*got);
}

TEST(StreamRead, ReadsEveryByte) {
  std::string body(200'000, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = char('a' + i % 26);
  GPtr<GInputStream> in(
      g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
  StreamRead r = read_on_loop(std::move(in));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(std::string(r->begin(), r->end()), body);
}

TEST(StreamRead, NoStreamReadsEmpty) {
  // A null stream is not an error; it reads as an empty body.
  StreamRead r = read_on_loop(nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(StreamRead, AFailedReadGivesTheErrorNotTheBytesSoFar) {
  auto* stream = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  // Seven bytes is below any limit, so the failure comes from the stream's error, not from the
  // limit.
  stream->bytes = R"({"url":)";
  stream->left = 7;
  StreamRead r = read_on_loop(GPtr<GInputStream>(G_INPUT_STREAM(stream)));
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().over_limit);
  EXPECT_EQ(r.error().message, "the body went away");
}

TEST(StreamRead, ABodyUpToTheLimitIsReadWholeOneByteMoreIsOverIt) {
  const std::string body(300'000, 'x');
  // A limit equal to the body's size, or larger, reads the whole body. Any smaller limit, 0
  // included, fails as over the limit.
  struct Case {
    std::size_t limit;
    bool whole;
  } cases[] = {{body.size(), true}, {body.size() + 1, true}, {body.size() - 1, false},
               {65'536, false},     {65'535, false},         {0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    GPtr<GInputStream> in(
        g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
    StreamRead r = read_on_loop(std::move(in), c.limit);
    if (c.whole) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->size(), body.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().over_limit);
    }
  }
  // An empty stream fits even a limit of 0.
  GPtr<GInputStream> empty(g_memory_input_stream_new());
  StreamRead r = read_on_loop(std::move(empty), 0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(StreamRead, AnEndlessBodyIsReadOnlyToOneBytePastTheLimit) {
  for (std::size_t limit : {std::size_t{0}, std::size_t{1000}, std::size_t{3} << 20}) {
    SCOPED_TRACE(limit);
    auto* stream = static_cast<EndlessStream*>(g_object_new(endless_stream_get_type(), nullptr));
    // The extra reference keeps the stream alive after the reader drops its own, so given can be
    // read afterwards. The unref below balances it.
    GPtr<GInputStream> in(G_INPUT_STREAM(g_object_ref(stream)));
    StreamRead r = read_on_loop(std::move(in), limit);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().over_limit);
    // The reader takes exactly limit + 1 bytes, just enough to know the body is over. For a limit
    // of 1000, the stream gives 1001.
    EXPECT_EQ(stream->given, limit + 1);
    g_object_unref(stream);
  }
}

TEST(StreamCount, CountsEveryByteAskingAsItGoesAndStopsWhereItIsRefused) {
  const std::string body(300'000, 'x');
  struct Case {
    std::size_t limit, admitted;  // admit says yes while the bytes so far are at most this
    bool counted;
  } cases[] = {{kNoLimit, kNoLimit, true},         {body.size(), body.size(), true},
               {body.size() - 1, kNoLimit, false}, {kNoLimit, body.size() - 1, false},
               {kNoLimit, 65'536, false},          {kNoLimit, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.limit << " " << c.admitted);
    GPtr<GInputStream> in(
        g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
    std::size_t asked = 0, last = 0;
    StreamCount r = count_on_loop(std::move(in), c.limit, [&](std::size_t so_far) {
      // Each call to admit must see a running total larger than the one before.
      EXPECT_GT(so_far, last);
      last = so_far;
      ++asked;
      return so_far <= c.admitted;
    });
    if (c.counted) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, body.size());
      EXPECT_EQ(last, body.size());
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().over_limit);
      // The walk ends with the piece that was refused: nothing past it is read.
      EXPECT_LE(last, std::min(c.admitted, c.limit) + 65'536);
    }
    // admit is called at least once, even when it refuses every byte.
    EXPECT_GE(asked, 1u);
  }
}

TEST(StreamCount, AnEndlessBodyIsCountedOnlyToOneBytePastTheLimit) {
  auto* stream = static_cast<EndlessStream*>(g_object_new(endless_stream_get_type(), nullptr));
  GPtr<GInputStream> in(G_INPUT_STREAM(g_object_ref(stream)));
  StreamCount r = count_on_loop(std::move(in), 1000, [](std::size_t) { return true; });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().over_limit);
  // The 1000 bytes allowed plus the one byte that shows the body is over.
  EXPECT_EQ(stream->given, 1001u);
  g_object_unref(stream);
}

TEST(StreamCount, NoStreamCountsNothingAtOnce) {
  bool asked = false;
  // asked records any call to admit, and the result must be 0 with no call made.
  StreamCount r = count_on_loop(nullptr, 10, [&](std::size_t) { return asked = true; });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 0u);
  EXPECT_FALSE(asked);
}

TEST(StreamRead, AKnownSizeIsReadWithoutTheBufferGrowing) {
  const std::string body(300'000, 'y');
  GPtr<GInputStream> in(
      g_memory_input_stream_new_from_data(body.data(), gssize(body.size()), nullptr));
  std::optional<StreamRead> got;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  // The last argument gives read_to_end the size in advance. A capacity equal to the size shows
  // the buffer was reserved once and not grown beyond it.
  read_to_end(
      std::move(in), kNoLimit,
      [&](StreamRead r) {
        got = std::move(r);
        g_main_loop_quit(loop);
      },
      body.size());
  if (!got) g_main_loop_run(loop);
  ASSERT_TRUE(*got);
  EXPECT_EQ((*got)->size(), body.size());
  EXPECT_EQ((*got)->capacity(), body.size());
}

}  // namespace
}  // namespace tamber::shell
