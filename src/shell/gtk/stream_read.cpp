#include "shell/gtk/stream_read.hpp"

#include <algorithm>
#include <memory>
#include <utility>

namespace tamber::shell {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

struct ReadJob {
  GPtr<GInputStream> in;
  std::size_t limit;
  std::vector<std::uint8_t> bytes;
  std::move_only_function<void(StreamRead)> done;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void read_next(std::unique_ptr<ReadJob> job) {
  // One byte past the limit tells a body that is too long from one that fits exactly.
  const std::size_t want = std::min(kChunk, job->limit + 1 - job->bytes.size());
  GInputStream* in = job->in.get();
  g_input_stream_read_bytes_async(in, want, G_PRIORITY_DEFAULT, nullptr, on_read, job.release());
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadJob> job(static_cast<ReadJob*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) chunk =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    job->done(std::unexpected(StreamError{false, error->message}));
    return;
  }
  gsize size = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  if (size == 0) {
    job->done(std::move(job->bytes));
    return;
  }
  job->bytes.insert(job->bytes.end(), p, p + size);
  if (job->bytes.size() > job->limit) {
    job->done(std::unexpected(StreamError{true, {}}));
    return;
  }
  read_next(std::move(job));
}

}  // namespace

void read_to_end(GPtr<GInputStream> in, std::size_t limit,
                 std::move_only_function<void(StreamRead)> done) {
  if (!in) {
    done(std::vector<std::uint8_t>());
    return;
  }
  read_next(std::unique_ptr<ReadJob>(new ReadJob{std::move(in), limit, {}, std::move(done)}));
}

}  // namespace tamber::shell
