#include "shell/gtk/stream_read.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Gives its bytes in pieces of at most 3, then fails instead of ending.
struct FailingStream {
  GInputStream parent;
  const char* bytes;
  gsize left;
};
struct FailingStreamClass {
  GInputStreamClass parent;
};
G_DEFINE_TYPE(FailingStream, failing_stream, G_TYPE_INPUT_STREAM)

gssize failing_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                    GError** error) {
  auto* self = reinterpret_cast<FailingStream*>(stream);
  if (self->left == 0) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "the body went away");
    return -1;
  }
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

}  // namespace

namespace tamber::shell {
namespace {

StreamRead read_on_loop(GPtr<GInputStream> in) {
  std::optional<StreamRead> got;
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  read_to_end(std::move(in), [&](StreamRead r) {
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
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(std::string(r->begin(), r->end()), body);
}

TEST(StreamRead, NoStreamReadsEmpty) {
  StreamRead r = read_on_loop(nullptr);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(StreamRead, AFailedReadGivesTheErrorNotTheBytesSoFar) {
  auto* stream = static_cast<FailingStream*>(g_object_new(failing_stream_get_type(), nullptr));
  stream->bytes = R"({"url":)";
  stream->left = 7;
  StreamRead r = read_on_loop(GPtr<GInputStream>(G_INPUT_STREAM(stream)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the body went away");
}

}  // namespace
}  // namespace tamber::shell
