/*
 * Reads a GIO stream through chained asynchronous reads, keeping the bytes or only counting them.
 * A heap ReadJob is released to GIO as callback data and taken back in on_read, so one read is in
 * flight at a time and the job is freed once finish has reported. read_next asks for a chunk;
 * on_read counts or appends it, checks the limit and admit, then continues or finishes.
 */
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
  bool keep;  // false: count the bytes only
  std::size_t count = 0;
  std::vector<std::uint8_t> bytes;
  std::move_only_function<bool(std::size_t)> admit;
  std::move_only_function<void(StreamCount)> counted;
  std::move_only_function<void(StreamRead)> read;

  void finish(std::expected<void, StreamError> end) {
    if (keep) {
      read(end ? StreamRead(std::move(bytes)) : std::unexpected(std::move(end.error())));
    } else {
      counted(end ? StreamCount(count) : std::unexpected(std::move(end.error())));
    }
  }
};

void on_read(GObject* source, GAsyncResult* result, gpointer data);

void read_next(std::unique_ptr<ReadJob> job) {
  // One byte past the limit tells a body that is too long from one that fits exactly.
  const std::size_t want = std::min(kChunk, job->limit + 1 - job->count);
  GInputStream* in = job->in.get();
  g_input_stream_read_bytes_async(in, want, G_PRIORITY_DEFAULT, nullptr, on_read, job.release());
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadJob> job(static_cast<ReadJob*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) chunk =
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (!chunk) {
    job->finish(std::unexpected(StreamError{false, error->message}));
    return;
  }
  gsize size = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
  // An empty chunk is the end of the stream: success with what was gathered.
  if (size == 0) {
    job->finish({});
    return;
  }
  job->count += size;
  // admit is set only by count_to_end; with it empty, only the limit can end the walk early.
  if (job->count > job->limit || (job->admit && !job->admit(job->count))) {
    job->finish(std::unexpected(StreamError{true, {}}));
    return;
  }
  if (job->keep) job->bytes.insert(job->bytes.end(), p, p + size);
  read_next(std::move(job));
}

}  // namespace

void read_to_end(GPtr<GInputStream> in, std::size_t limit,
                 std::move_only_function<void(StreamRead)> done, std::size_t expected) {
  if (!in) {
    done(std::vector<std::uint8_t>());
    return;
  }
  auto job = std::make_unique<ReadJob>();
  job->in = std::move(in);
  job->limit = limit;
  job->keep = true;
  // Capped at the limit, so a large expected size reserves no more than may be kept.
  job->bytes.reserve(std::min(expected, limit));
  job->read = std::move(done);
  read_next(std::move(job));
}

void count_to_end(GPtr<GInputStream> in, std::size_t limit,
                  std::move_only_function<bool(std::size_t)> admit,
                  std::move_only_function<void(StreamCount)> done) {
  if (!in) {
    done(std::size_t{0});
    return;
  }
  auto job = std::make_unique<ReadJob>();
  job->in = std::move(in);
  job->limit = limit;
  job->keep = false;
  job->admit = std::move(admit);
  job->counted = std::move(done);
  read_next(std::move(job));
}

}  // namespace tamber::shell
